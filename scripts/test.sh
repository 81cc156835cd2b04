#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Run as root on Debian 12; safe to run again.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh test
./scripts/check-format.sh

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DFT_SANITIZE=ON
cmake --build build/test -j"$(nproc)"
cd build/test
ctest --output-on-failure -j"$(nproc)"
