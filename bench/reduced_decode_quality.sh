#!/usr/bin/env bash
# Measures the quality of zvpack's reduced JPEG decode: the team's photographs as camera-like
# JPEGs (quality 90, 4:2:0) of three sizes, scaled in each mode, decoded whole and at a
# reduced DCT scale, each compared by SSIM with ImageMagick's Lanczos reduction of the file.
#
# Usage: bench/reduced_decode_quality.sh      Environment: ZV_BENCH_BUILD, ZV_SHARED_DIR.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

build_targets reduced_decode_quality

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A boxes=([1]=240x160 [2]=480x320 [3]=480x640)

printf '%-16s %-10s %-5s %-10s %12s %12s\n' photo size mode decoded "SSIM whole" "SSIM reduced"
worse=0
for photo in "$photos"/*.bmp; do
    name=$(basename "$photo" .bmp)
    for size in 4000x3000 2000x1500 1024x768; do
        jpeg=$work/$name-$size.jpg
        "$convert" "$photo" -resize "$size!" -quality 90 -sampling-factor 2x2 "$jpeg"
        for mode in 1 2 3; do
            # The target size zvpack computes: the box, keeping proportions, rounded down.
            target=$(python3 -c "
w, h = map(int, '$size'.split('x')); bw, bh = map(int, '${boxes[$mode]}'.split('x'))
fh = h * bw // w
print(f'{bw}x{fh}' if fh <= bh else f'{w * bh // h}x{bh}')")
            "$convert" "$jpeg" -filter Lanczos -resize "$target!" -depth 8 "$work/reference.ppm"
            read -r whole reduced decoded < <("$build/bench/reduced_decode_quality" "$jpeg" "$mode" \
                "$work/reference.ppm")
            printf '%-16s %-10s %-5s %-10s %12s %12s\n' "$name" "$size" "$mode" "$decoded" \
                "$whole" "$reduced"
            if python3 -c "import sys; sys.exit(0 if $reduced < $whole else 1)"; then
                worse=$((worse + 1))
            fi
        done
    done
done
echo "cases where the reduced decode is worse than the whole one: $worse"
