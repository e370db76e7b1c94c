# shellcheck shell=bash
# Sourced by the benchmark scripts once they have set root, the project's folder: where they
# build and find the photographs, what they install and how they build.
# shellcheck disable=SC2034 # read by the scripts that source this file
build=${ZV_BENCH_BUILD:-$root/build-bench}
# shellcheck disable=SC2034
photos=${ZV_SHARED_DIR:-$root/../shared}/photos
# shellcheck disable=SC2034
convert=/usr/bin/convert # /usr/local/bin/convert may be a stand-in

# install_missing PACKAGE... installs with apt-get those of the Debian packages that are not
# installed yet.
install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y "${missing[@]}"
    fi
}

# build_targets TARGET... builds them in Release, with the benchmarks, in $build.
build_targets() {
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON -DZV_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel --target "$@" >/dev/null
}
