#!/bin/sh
# Installs the Debian packages the project builds and tests with.
# usage: install-deps.sh [build|test|bench|fuzz|package]   (default: test; each includes build,
# test includes package)
set -eu

build_packages="cmake g++ make pkg-config gettext qt6-base-dev libgl-dev libuchardet-dev fonts-dejavu-core"
# The windows draw with Tahoma's metrics (wine's Tahoma-compatible font) and
# speak Russian in Qt's own dialogs too; starting and testing them needs both.
window_packages="fonts-wine qt6-translations-l10n"
test_packages="locales libgtest-dev clang-format python3-dbfread python3-dbf gdal-bin clang libclang-rt-14-dev"

bench_packages="time gdal-bin"
fuzz_packages="clang libclang-rt-14-dev"
# dpkg-shlibdeps computes the .deb's dependencies; the rest check what it installs.
package_packages="dpkg-dev file desktop-file-utils man-db python3-dbfread python3-dbf"

packages="$build_packages $window_packages"
[ "${1:-test}" = test ] && packages="$packages $test_packages $package_packages"
[ "${1:-test}" = bench ] && packages="$packages $bench_packages"
[ "${1:-test}" = fuzz ] && packages="$packages $fuzz_packages"
[ "${1:-test}" = package ] && packages="$packages $package_packages"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
fi

# The batch tools are tested speaking Russian, which needs the Russian locale.
if [ "${1:-test}" = test ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen
fi
