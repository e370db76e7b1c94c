#!/bin/sh
# Installs the build into a fresh prefix, builds examples/pack_picture.c against the
# installed library the way its comment says (pkg-config), and checks that it packs
# examples/astronaut.bmp into the very bytes zvpack writes, with the defaults and with
# options given by name; then does the same through
# find_package(zarvel) with the static library.
#
# Usage: c_example_test.sh BUILD_DIR SOURCE_DIR [CMAKE]
# Exits 77 (skipped) when pkg-config or a C compiler is missing.
set -u

build_dir=${1:?build directory}
source_dir=${2:?source directory}
cmake=${3:-cmake}
cc=${CC:-cc}

command -v pkg-config >/dev/null 2>&1 || { echo "SKIP: no pkg-config"; exit 77; }
command -v "$cc" >/dev/null 2>&1 || { echo "SKIP: no C compiler"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-example.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix

"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
pc=$(find "$prefix" -name zarvel.pc | head -n 1)
[ -n "$pc" ] || { echo "FAIL: no zarvel.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH="$libdir/pkgconfig"

cd "$work" || exit 1
# shellcheck disable=SC2046  # the flags are separate words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$source_dir/examples/pack_picture.c" \
    $(pkg-config --cflags --libs zarvel) -o pack_picture || { echo "FAIL: cannot build"; exit 1; }
LD_LIBRARY_PATH=$libdir ./pack_picture "$source_dir/examples/astronaut.bmp" example.zv \
    || { echo "FAIL: the example failed"; exit 1; }
"$prefix/bin/zvpack" "$source_dir/examples/astronaut.bmp,zvpack.zv" >/dev/null
cmp example.zv zvpack.zv || { echo "FAIL: the example's bytes differ from zvpack's"; exit 1; }
LD_LIBRARY_PATH=$libdir ./pack_picture "$source_dir/examples/astronaut.bmp" options.zv \
    dither 1 scale 2 gamma 1.4 >/dev/null || { echo "FAIL: the example failed with options"; exit 1; }
"$prefix/bin/zvpack" -dither 1 -scale 2 -gamma 1.4 \
    "$source_dir/examples/astronaut.bmp,zvpack-options.zv" >/dev/null 2>&1
cmp options.zv zvpack-options.zv || { echo "FAIL: the example's options differ from zvpack's"; exit 1; }
case $(readelf -d pack_picture 2>/dev/null | grep NEEDED) in
    *libzarvel.so.1*) ;;
    *) echo "FAIL: the example does not load libzarvel.so.1"; exit 1 ;;
esac

mkdir consumer
cat >consumer/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C CXX)
find_package(zarvel 1.0 REQUIRED)
add_executable(pack_picture "$source_dir/examples/pack_picture.c")
target_link_libraries(pack_picture PRIVATE zarvel::zarvel_static)
set_target_properties(pack_picture PROPERTIES LINKER_LANGUAGE CXX)
CMAKE
"$cmake" -S consumer -B consumer/build -DCMAKE_PREFIX_PATH="$prefix" >consumer.log 2>&1 \
    && "$cmake" --build consumer/build >>consumer.log 2>&1 \
    || { cat consumer.log; echo "FAIL: find_package(zarvel) does not build the example"; exit 1; }
consumer/build/pack_picture "$source_dir/examples/astronaut.bmp" static.zv >/dev/null \
    && cmp static.zv zvpack.zv || { echo "FAIL: the static example differs"; exit 1; }
echo "c_example: all checks passed"
