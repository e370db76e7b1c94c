#!/usr/bin/env bash
# Whole runs of zvpack and zvunpack side by side with the tools a user would pick instead
# (ImageMagick and netpbm, dithering to the same 15 colours), with floors that only read
# and write, and with the decoders of the libraries zvpack reads JPEG and PNG through
# (djpeg, pngtopam), all timed in one hyperfine session. Prints every median, the ratios
# and the peak memory of each run.
#
# Usage: bench/compare.sh [runs]        (from anywhere; builds build-bench in Release)
# Environment: ZV_BENCH_BUILD (build directory), ZV_SHARED_DIR (the shared folder, whose
# photos/ holds astronaut.bmp; default ../shared next to the project).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${1:-30}

install_missing hyperfine imagemagick netpbm libjpeg-turbo-progs time python3 cmake g++ \
    libbenchmark-dev libpng-dev libjpeg62-turbo-dev libwebp-dev pkgconf
build_targets zvpack zvunpack read_floor unpack_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 24-bit photographs at the three sizes; -scale 3 reduces the largest to 480x360.
source_photo="$photos/astronaut.bmp"
for size in 480x640 240x160 4000x3000; do
    "$convert" "$source_photo" -resize "$size!" -type TrueColor "BMP3:photo_$size.bmp"
done

# The largest as a JPEG (as a camera writes it, 4:2:0) and as a PNG.
"$convert" photo_4000x3000.bmp -quality 90 -sampling-factor 2x2 photo_4000x3000.jpg
"$convert" photo_4000x3000.bmp photo_4000x3000.png


# Colours 1 to 15 of palette 0, the colours zvpack chooses from, as zvunpack writes them
# into the colour table of its bitmaps: blue, green, red and 0 for each entry from byte 54.
head -c 10240 /dev/zero >blank.zv
"$build/zvunpack" blank.zv,blank.bmp >/dev/null
{
    echo "P3"
    echo "15 1"
    echo "255"
    od -An -tu1 -j58 -N60 -v blank.bmp | tr -s ' \n' '\n\n' | grep . | paste - - - - |
        awk '{print $3, $2, $1}'
} >palette.ppm
"$convert" palette.ppm palette.png

# An 8-tile workspace file for zvunpack.
"$build/zvpack" photo_480x640.bmp,workspace.zv >/dev/null
test "$(stat -c %s workspace.zv)" -eq 81920

zvpack=$build/zvpack
zvunpack=$build/zvunpack
read_floor=$build/bench/read_floor
unpack_floor=$build/bench/unpack_floor

names=(
    zvpack_480x640 imagemagick_480x640 netpbm_480x640 floor_480x640
    zvpack_240x160 imagemagick_240x160 netpbm_240x160 floor_240x160
    zvpack_scale_4000x3000 floor_4000x3000
    zvpack_jpeg_4000x3000 djpeg_4000x3000 zvpack_png_4000x3000 pngtopam_4000x3000
    zvunpack_8_tiles floor_unpack
)
declare -A commands=(
    [zvpack_480x640]="$zvpack photo_480x640.bmp,out_480.zv"
    [imagemagick_480x640]="$convert photo_480x640.bmp -dither FloydSteinberg -remap palette.png im_480.bmp"
    [netpbm_480x640]="sh -c 'bmptopnm photo_480x640.bmp | pnmremap -fs -mapfile=palette.ppm | ppmtobmp >netpbm_480.bmp'"
    [floor_480x640]="$read_floor photo_480x640.bmp floor_480.zv 8"
    [zvpack_240x160]="$zvpack photo_240x160.bmp,out_240.zv"
    [imagemagick_240x160]="$convert photo_240x160.bmp -dither FloydSteinberg -remap palette.png im_240.bmp"
    [netpbm_240x160]="sh -c 'bmptopnm photo_240x160.bmp | pnmremap -fs -mapfile=palette.ppm | ppmtobmp >netpbm_240.bmp'"
    [floor_240x160]="$read_floor photo_240x160.bmp floor_240.zv 1"
    [zvpack_scale_4000x3000]="$zvpack -scale 3 photo_4000x3000.bmp,out_4000.zv"
    [floor_4000x3000]="$read_floor photo_4000x3000.bmp floor_4000.zv 8"
    [zvpack_jpeg_4000x3000]="$zvpack -scale 1 photo_4000x3000.jpg,out_jpeg.zv"
    [djpeg_4000x3000]="djpeg -outfile /dev/null photo_4000x3000.jpg"
    [zvpack_png_4000x3000]="$zvpack -scale 1 photo_4000x3000.png,out_png.zv"
    [pngtopam_4000x3000]="pngtopam photo_4000x3000.png"
    [zvunpack_8_tiles]="$zvunpack workspace.zv,unpacked.bmp"
    [floor_unpack]="$unpack_floor workspace.zv floor_unpacked.bmp"
)

# No shell between hyperfine and the programs (the netpbm pipeline brings its own), so that
# runs of a few milliseconds are timed without a shell's start-up subtracted. hyperfine
# sends what they write to standard output (pngtopam's picture) to /dev/null.
hyperfine_arguments=(--shell=none --warmup 3 --runs "$runs" --export-json times.json --style basic)
for name in "${names[@]}"; do
    hyperfine_arguments+=(--command-name "$name" "${commands[$name]}")
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine "${hyperfine_arguments[@]}" >hyperfine.log

# Peak memory of one run of each, in kilobytes.
for name in "${names[@]}"; do
    # shellcheck disable=SC2086 # the command is split into its words on purpose
    eval /usr/bin/time -f "%M" -o "memory_$name.txt" ${commands[$name]} >/dev/null 2>&1
done

python3 - "${names[@]}" <<'EOF'
import json
import sys

names = sys.argv[1:]
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
median = {name: results[name]["median"] * 1000 for name in names}
memory = {name: int(open(f"memory_{name}.txt").read().split()[-1]) for name in names}

print(f"{'run':<26}{'median ms':>12}{'peak MB':>10}")
for name in names:
    print(f"{name:<26}{median[name]:>12.2f}{memory[name] / 1024:>10.1f}")

ratios = [
    ("ImageMagick / zvpack, 480x640", median["imagemagick_480x640"] / median["zvpack_480x640"], ">= 20"),
    ("zvpack / floor, 480x640", median["zvpack_480x640"] / median["floor_480x640"], "<= 1.5"),
    ("zvpack / floor, 240x160", median["zvpack_240x160"] / median["floor_240x160"], "<= 1.5"),
    ("netpbm / zvpack, 240x160", median["netpbm_240x160"] / median["zvpack_240x160"], ">= 5"),
    ("zvpack -scale 3 / floor, 4000x3000", median["zvpack_scale_4000x3000"] / median["floor_4000x3000"], "<= 1.5"),
    ("zvunpack / floor, 8 tiles", median["zvunpack_8_tiles"] / median["floor_unpack"], "<= 1.5"),
    ("zvpack -scale 1 JPEG / djpeg, 4000x3000", median["zvpack_jpeg_4000x3000"] / median["djpeg_4000x3000"], "<= 1.3"),
    ("zvpack -scale 1 PNG / pngtopam, 4000x3000", median["zvpack_png_4000x3000"] / median["pngtopam_4000x3000"], "<= 1.3"),
]
print()
print(f"{'ratio':<44}{'measured':>10}  target")
for label, value, target in ratios:
    print(f"{label:<44}{value:>10.2f}  {target}")
# Scaled pictures stream through in a few rows, whatever the size of the source.
for label, name in (("zvpack -scale 3 peak memory, MB", "zvpack_scale_4000x3000"),
                    ("zvpack -scale 1 JPEG peak memory, MB", "zvpack_jpeg_4000x3000"),
                    ("zvpack -scale 1 PNG peak memory, MB", "zvpack_png_4000x3000")):
    print(f"{label:<44}{memory[name] / 1024:>10.1f}  <= 16")
EOF
