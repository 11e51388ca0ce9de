#!/usr/bin/env bash
# Installs what is missing and builds the Debian package of the programs:
#   out/valve-console_<version>_<arch>.deb
# then checks it with lintian (which fails the script on an error).
# The build runs on a copy of the source tree in out/package/, so the
# working tree and its build directories stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

top=$PWD
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
work=$top/out/package
src=$work/valve-console-$version

rm -rf "$work"
mkdir -p "$src"
tar -C "$top" -cf - --exclude=./.git --exclude='./build*' --exclude=./out --exclude='./obj-*' . \
  | tar -C "$src" -xf -

echo "== building the package in $src"
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$(nproc)" >"$work/build.log" 2>&1) || {
  tail -n 40 "$work/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is in $work/build.log" >&2
  exit 1
}

deb=valve-console_${version}_${arch}.deb
cp "$work/$deb" "$top/out/$deb"

echo "== lintian"
lintian --display-info "$work/valve-console_${version}_${arch}.changes"

echo "package.sh: out/$deb ($(du -k "out/$deb" | cut -f1) KiB)"
