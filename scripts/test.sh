#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test (the fuzz corpora replayed among them), then fuzzes each
# fuzz target for a short while. Run as root on Debian 12; safe to run again.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh test
./scripts/check-format.sh

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DFT_SANITIZE=ON
cmake --build build/test -j"$(nproc)"
(cd build/test && ctest --output-on-failure -j"$(nproc)")

fuzz/run "${FUZZ_SECONDS:-10}"

./scripts/package-test.sh
