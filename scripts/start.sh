#!/bin/sh
# Builds the programs and starts them. Run as root on Debian 12; safe to run again.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFT_TESTS=OFF
cmake --build build/release -j"$(nproc)"

echo
echo "Built: build/release/replace/fieldreplace, build/release/replace/fieldreplace-batch,"
echo "       build/release/convert/fieldtransfer-batch (see the README)."
echo "The fieldtransfer window is not built yet; starting fieldreplace."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run build/release/replace/fieldreplace from a desktop session."
  exit 0
fi
exec build/release/replace/fieldreplace
