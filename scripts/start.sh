#!/bin/sh
# Builds the programs and starts them. Run as root on Debian 12; safe to run again.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFT_TESTS=OFF -DFT_WINDOWS=ON
cmake --build build/release -j"$(nproc)"

echo
echo "Built: build/release/convert/fieldtransfer (starting now), build/release/replace/fieldreplace,"
echo "       and the batch tools fieldtransfer-batch and fieldreplace-batch (see the README)."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run build/release/convert/fieldtransfer from a desktop session."
  exit 0
fi
# The program writes its log ErrorFileLog.log where it is started: in the
# build, not in the clone, whose status must stay clean.
cd build/release
exec ./convert/fieldtransfer
