#!/usr/bin/env bash
# A batch of 200 photographs of 480x640, one process per core: zvpack under xargs -P against
# a pool of as many Pillow processes, each converting its share of the pictures (open,
# quantize to the same 15 colours with Floyd-Steinberg dithering, save), both timed in one
# hyperfine session. Prints the medians and the pictures per second of each, and those of
# two floors under the same xargs: a program that does nothing for every picture, the most
# pictures a second that any program run once a picture can reach on this machine, and
# bench/read_floor, which reads each bitmap and writes a blank screen file of its size: the
# most that a converter which converts nothing can reach.
#
# The pictures are made from the shared photographs (crops, flips and offsets, resized to
# 480x640 with Pillow) in a temporary folder that goes when the script ends.
#
# Usage: bench/batch.sh [runs]          (from anywhere; builds build-bench in Release)
# Environment: ZV_BENCH_BUILD (build directory), ZV_SHARED_DIR (the shared folder, whose
# photos/ holds the photographs; default ../shared next to the project).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${1:-20}
pictures=200
python=/usr/bin/python3 # the system's, which has Pillow; another python3 may come first

install_missing hyperfine python3 python3-pil cmake g++ libbenchmark-dev libpng-dev \
    libjpeg62-turbo-dev libwebp-dev pkgconf
build_targets zvpack zvunpack read_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir zvpack pillow

"$python" "$root/bench/make_photos.py" "$photos" "$pictures" 480 640 zvpack pillow

# Colours 1 to 15 of palette 0, the colours zvpack chooses from, as zvunpack writes them
# into the colour table of its bitmaps: blue, green, red and 0 for each entry from byte 54.
head -c 10240 /dev/zero >blank.zv
"$build/zvunpack" blank.zv,blank.bmp >/dev/null
od -An -tu1 -j58 -N60 -v blank.bmp | tr -s ' \n' '\n\n' | grep . | paste - - - - |
    awk '{print $3, $2, $1}' >palette.txt

cat >pillow_share.py <<'EOF'
import sys

from PIL import Image

values = [int(value) for value in open(sys.argv[1]).read().split()]
palette = Image.new("P", (1, 1))
palette.putpalette(values + values[:3] * (256 - len(values) // 3))
for name in sys.argv[2:]:
    picture = Image.open(name).convert("RGB")
    quantized = picture.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
    quantized.save(name[: -len(".bmp")] + "_fs.bmp")
EOF

processes=$(nproc)
share=$(((pictures + processes - 1) / processes))
zvpack_batch="sh -c 'ls zvpack/*.bmp | xargs -P $processes -n 1 $build/zvpack >/dev/null'"
pillow_batch="sh -c 'ls pillow/photo_*[0-9].bmp | xargs -P $processes -n $share $python pillow_share.py palette.txt'"
xargs_floor="sh -c 'ls zvpack/*.bmp | xargs -P $processes -n 1 /bin/true'"
io_floor="sh -c 'ls zvpack/*.bmp | xargs -P $processes -I{} $build/bench/read_floor {} {}.floor 8'"

echo "machine: $processes cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --shell=none --warmup 2 --runs "$runs" --export-json times.json --style basic \
    --command-name zvpack_xargs "$zvpack_batch" \
    --command-name pillow_pool "$pillow_batch" \
    --command-name xargs_floor "$xargs_floor" \
    --command-name io_floor "$io_floor" >hyperfine.log
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

# Every picture was converted by both, and passed through the floor.
test "$(find zvpack -name "*.zv" | wc -l)" -eq "$pictures"
test "$(find pillow -name "*_fs.bmp" | wc -l)" -eq "$pictures"
test "$(find zvpack -name "*.floor" | wc -l)" -eq "$pictures"

"$python" - "$pictures" <<'EOF'
import json
import sys

pictures = int(sys.argv[1])
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
rate = {}
print(f"{'batch':<16}{'median ms':>12}{'pictures/s':>12}")
for name in ("zvpack_xargs", "pillow_pool", "xargs_floor", "io_floor"):
    median = results[name]["median"]
    rate[name] = pictures / median
    print(f"{name:<16}{median * 1000:>12.1f}{rate[name]:>12.0f}")
print()
ratio = rate["zvpack_xargs"] / rate["pillow_pool"]
print(f"{'zvpack / Pillow, pictures per second':<52}{ratio:>8.2f}  >= 1.5")
bound = rate["xargs_floor"] / rate["pillow_pool"]
print(f"{'xargs floor / Pillow, the most one can reach':<52}{bound:>8.2f}")
io_bound = rate["io_floor"] / rate["pillow_pool"]
print(f"{'read and write floor / Pillow, converting nothing':<52}{io_bound:>8.2f}")
EOF
