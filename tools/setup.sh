#!/usr/bin/env bash
# Installs with apt-get the Debian or Ubuntu packages that a purpose needs, and only those
# that are missing, so that it returns at once when everything is there:
#
#   tools/setup.sh build    what building the programs needs
#   tools/setup.sh tests    the same, and what the tests need
#   tools/setup.sh package  what building, and cpack's .deb (dpkg-shlibdeps), need
#   tools/setup.sh windows  what cross-building the Windows programs, their .zip, and
#                           running them under Wine need
#   tools/setup.sh web      what building the browser page (web/build.sh) and its
#                           browser test need
#   tools/setup.sh ci       all of these, and the sanitizer, fuzzing, benchmark (with
#                           scikit-image for bench/quality.py) and package-checking
#                           tools of .ci/run
#
# As root it runs apt-get itself, otherwise through sudo. Without a terminal (CI) it never
# asks a question.
set -euo pipefail

build_packages=(cmake make g++ pkgconf libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev)
test_packages=(libgtest-dev python3 python3-pil imagemagick libjpeg-turbo-progs groff-base man-db strace
  bash-completion zsh)
package_packages=(dpkg-dev file)
windows_packages=(cmake make g++-mingw-w64-x86-64-posix groff-base python3 wine wine64)
ci_packages=(ninja-build clang libclang-rt-14-dev libbenchmark-dev lintian hyperfine
  python3-skimage)
web_packages=(emscripten nodejs chromium-headless-shell)
# Some builds of nodejs carry npm; Debian's comes without it.
command -v npm >/dev/null 2>&1 || web_packages+=(npm)

usage() {
    echo "Usage: $0 build|tests|package|windows|web|ci" >&2
    exit 2
}

[ $# -eq 1 ] || usage
case $1 in
build) packages=("${build_packages[@]}") ;;
tests) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
windows) packages=("${windows_packages[@]}") ;;
web) packages=("${build_packages[@]}" "${web_packages[@]}") ;;
ci) packages=("${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" "${ci_packages[@]}"
    "${web_packages[@]}" "${windows_packages[@]}") ;;
*) usage ;;
esac

# Ubuntu names the libjpeg-turbo headers after its own soname.
if [ -r /etc/os-release ] && grep -qE '^(ID|ID_LIKE)=.*ubuntu' /etc/os-release; then
    packages=("${packages[@]/#libjpeg62-turbo-dev/libjpeg-turbo8-dev}")
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "$0: installing ${missing[*]} needs root or sudo" >&2
    exit 1
fi
echo "Installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
