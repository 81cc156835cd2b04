#!/bin/sh
# Makes the README's pictures of the windows again, on the offscreen platform:
# the example job in fieldtransfer and a replacement in fieldreplace.
# usage: scripts/screenshots.sh [BUILD_DIR [OUTPUT_DIR]]
#   BUILD_DIR   a build with the tests (default build/test)
#   OUTPUT_DIR  where the PNG files go (default docs/pictures)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/test}
out=${2:-docs/pictures}
cmake --build "$build" --target window_pictures >/dev/null
QT_QPA_PLATFORM=offscreen "$build/tests/window_pictures" examples "$out"
for picture in fieldtransfer-job fieldtransfer-rule fieldtransfer-run fieldtransfer-preview \
  fieldreplace; do
  [ -s "$out/$picture.png" ] || {
    echo "screenshots: $out/$picture.png was not made" >&2
    exit 1
  }
done
