#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test (the fuzz corpora replayed among them), then fuzzes each
# fuzz target for a short while. Run as root on Debian 12; safe to run again.
#
# usage: scripts/test.sh [--install-package]
#
# The .deb is built, installed on this machine and tried out only in CI
# (CI=true), with --install-package or with FT_INSTALL_PACKAGE=1: a developer
# running the tests does not expect a system-wide install.
set -eu
cd "$(dirname "$0")/.."

install_package=${FT_INSTALL_PACKAGE:-0}
[ "${CI:-}" = true ] && install_package=1
for arg in "$@"; do
  case "$arg" in
    --install-package) install_package=1 ;;
    *)
      echo "usage: scripts/test.sh [--install-package]" >&2
      exit 2
      ;;
  esac
done

./scripts/install-deps.sh test
./scripts/check-format.sh

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DFT_SANITIZE=ON
cmake --build build/test -j"$(nproc)"
(cd build/test && ctest --output-on-failure -j"$(nproc)")

fuzz/run "${FUZZ_SECONDS:-10}"

if [ "$install_package" = 1 ]; then
  ./scripts/package-test.sh
else
  echo "package test skipped: it installs the .deb system-wide (CI=true or --install-package runs it)"
fi
