#!/usr/bin/env bash
# Makes both packages from a build, checks the .deb with lintian, installs it with dpkg,
# runs both programs from it on the sample picture and removes it again. Needs root.
#
#   packaging/check_packages.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

rm -f "$build"/zvpack_*.deb "$build"/zvpack-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ")
deb=$(echo "$build"/zvpack_*.deb)
archive=$(echo "$build"/zvpack-*.tar.gz)

lintian --fail-on error "$deb"
tar -tzf "$archive" >"$work/archive.txt"
for file in bin/zvpack bin/zvunpack share/man/man1/zvpack.1.gz share/man/man1/zvunpack.1.gz \
    share/bash-completion/completions/zvpack share/zsh/site-functions/_zvpack \
    share/zvpack/palettes/v9938.gpl share/zvpack/palettes/v9938.pal share/zvpack/palettes/v9938.hex; do
    grep -qx "[^/]*/$file" "$work/archive.txt" || { echo "$archive lacks $file" >&2; exit 1; }
done

dpkg -i "$deb"
trap 'dpkg -r zvpack; rm -rf "$work"' EXIT
dpkg -L zvpack
cp "$root/examples/astronaut.bmp" "$work/"
cd "$work"
/usr/bin/zvpack astronaut.bmp </dev/null | tee zvpack.log
grep -qx " Writing data... OK" zvpack.log
/usr/bin/zvunpack astronaut.zv,decoded.bmp </dev/null | tee zvunpack.log
grep -qx "Converting astronaut.zv to decoded.bmp... OK" zvunpack.log
man -w zvpack zvunpack
echo "packages: both made, the .deb installs and both programs run from it"
