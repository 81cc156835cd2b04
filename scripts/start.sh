#!/bin/sh
# Builds the programs and starts them. Run as root on Debian 12; safe to run again.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFT_TESTS=OFF
cmake --build build/release -j"$(nproc)"

echo
echo "Built: build/release/convert/fieldtransfer-batch (runs a saved job, see the README)."
echo "The windows of fieldtransfer and fieldreplace are not built yet; there is nothing to start."
