#!/usr/bin/env bash
# Builds the browser page with Emscripten into FOLDER/web/site (default build-web):
# the WebAssembly module of the library and the page's static files, ready to serve.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$source_dir/build-web}"
# Debian's Emscripten runs its optimiser under the system's node, which finds its
# modules there.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
# The browser decodes the pictures itself, so the picture libraries stay out.
emcmake cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -Wno-dev \
  -DZV_PNG=OFF -DZV_JPEG=OFF -DZV_WEBP=OFF -DZV_GIF=OFF
cmake --build "$build_dir" --target zarvel_web -j8
echo "The page is in $build_dir/web/site"
