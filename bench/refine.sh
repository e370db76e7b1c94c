#!/usr/bin/env bash
# zvpack -refine on the shared photographs scaled into 240x160 and 480x640: for each, the
# blurred CIEDE2000 and the SSIM of the blurred lightness (bench/quality.py) of -dither 3
# (the default packing), of -refine, and of Pillow's Floyd-Steinberg quantize to the same
# colours with no cell rule; then the whole runs with and without -refine in one hyperfine
# session. docs/refine.md holds the figures and how to read them.
#
# Usage: bench/refine.sh [passes] [runs]   (defaults 8 and 10; builds build-bench in Release)
# Environment: ZV_BENCH_BUILD (build directory), ZV_SHARED_DIR (the shared folder, whose
# photos/ holds the photographs; default ../shared next to the project), ZV_REFINE_PICTURES
# (a folder: the 240x160 results are written there as 4-bit PNGs, as docs/refine/ shows).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
passes=${1:-8}
runs=${2:-10}

install_missing hyperfine python3-skimage python3-pil cmake g++ libpng-dev \
    libjpeg62-turbo-dev libwebp-dev pkgconf libbenchmark-dev
build_targets zvpack zvunpack

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
quality() { /usr/bin/python3 "$root/bench/quality.py" --zvunpack "$build/zvunpack" "$@"; }

printf '%-10s %-8s %-22s %-22s %-22s\n' photo size "-dither 3" "-refine $passes" Pillow
timed=()
for scale in 1 3; do
    size=$([ "$scale" = 1 ] && echo 240x160 || echo 480x640)
    for photo in astronaut coffee camera; do
        "$build/zvpack" -scale "$scale" -debug "$photos/$photo.bmp,packed.zv" >/dev/null </dev/null
        mv SCALE.bmp "source-$photo-$size.bmp"
        "$build/zvpack" -scale "$scale" -refine "$passes" "$photos/$photo.bmp,refined.zv" \
            >/dev/null </dev/null
        printf '%-10s %-8s %-22s %-22s %-22s\n' "$photo" "$size" \
            "$(quality "source-$photo-$size.bmp" packed.zv)" \
            "$(quality "source-$photo-$size.bmp" refined.zv)" \
            "$(quality "source-$photo-$size.bmp" --pillow)"
        if [ -n "${ZV_REFINE_PICTURES:-}" ] && [ "$scale" = 1 ]; then
            for kind in packed refined; do
                "$build/zvunpack" "$kind.zv,$kind.bmp" >/dev/null </dev/null
                /usr/bin/python3 -c 'import sys; from PIL import Image
w, h = Image.open(sys.argv[2]).size
Image.open(sys.argv[1]).crop((0, 0, w, h)).convert("P", palette=Image.Palette.ADAPTIVE,
    colors=16).save(sys.argv[3], bits=4, optimize=True)' "$kind.bmp" \
                    "source-$photo-$size.bmp" "$ZV_REFINE_PICTURES/$photo-$kind.png"
            done
        fi
        for option in "" "-refine $passes"; do
            # shellcheck disable=SC2206 # the option's words are meant to split
            words=($option)
            timed+=("$build/zvpack -scale $scale ${words[*]} $photos/$photo.bmp,timed.zv")
        done
    done
done
echo
hyperfine -N --warmup 2 --runs "$runs" "${timed[@]}" \
    --export-markdown times.md >/dev/null
cat times.md
echo
echo "$(date -u +%Y-%m-%d), $(nproc) processors, $(lscpu | sed -n 's/^Model name: *//p')"
