#!/usr/bin/env bash
# Large sources scaled and unscaled: whole runs of zvpack on an 8000x6000 24-bit bitmap and a
# 12000x9000 JPEG, timed in one hyperfine session with djpeg's reduced decode of the JPEG,
# and the peak memory of each run and of a 20000x20000 bitmap. With ZV_BASELINE naming another zvpack (an earlier build), its runs
# are timed in the same session, interleaved with these.
#
# Usage: bench/large_pictures.sh [runs]        (from anywhere; builds build-bench in Release)
# Environment: ZV_BENCH_BUILD (build directory), ZV_SHARED_DIR (the shared folder, whose
# photos/ holds astronaut.bmp; default ../shared next to the project), ZV_BASELINE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${1:-20}
baseline=${ZV_BASELINE:-}

install_missing hyperfine imagemagick libjpeg-turbo-progs time python3 cmake g++ \
    libbenchmark-dev libpng-dev libjpeg62-turbo-dev libwebp-dev pkgconf
build_targets zvpack
zvpack=$build/zvpack

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$convert" "$photos/astronaut.bmp" -resize '8000x6000!' -type TrueColor BMP3:photo_8000x6000.bmp
"$convert" "$photos/astronaut.bmp" -resize '12000x9000!' -quality 90 -sampling-factor 2x2 \
    photo_12000x9000.jpg
# 20000x20000 black pixels, 1.2 GB as a sparse file.
python3 - <<'EOF'
import struct
side = 20000
row = (3 * side + 3) // 4 * 4
with open("black_20000x20000.bmp", "wb") as out:
    out.write(b"BM" + struct.pack("<IHHI", 54 + row * side, 0, 0, 54))
    out.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, row * side, 2835, 2835, 0, 0))
    out.truncate(54 + row * side)
EOF

declare -A runs_of=(
    [scale_8000x6000]="-scale 1 photo_8000x6000.bmp,out.zv"
    [unscaled_8000x6000]="photo_8000x6000.bmp,out.zv"
    [jpeg_12000x9000]="-scale 1 photo_12000x9000.jpg,out.zv"
)
names=(scale_8000x6000 unscaled_8000x6000 jpeg_12000x9000)
programs=(zvpack)
[ -n "$baseline" ] && programs+=(baseline)

hyperfine_arguments=(--shell=none --warmup 2 --runs "$runs" --export-json times.json --style basic)
for name in "${names[@]}"; do
    for program in "${programs[@]}"; do
        binary=$zvpack
        [ "$program" = baseline ] && binary=$baseline
        hyperfine_arguments+=(--command-name "${program}_$name" "$binary ${runs_of[$name]}")
    done
done
# The JPEG's floor: libjpeg-turbo's own decode at the eighth zvpack decodes it at.
if command -v djpeg >/dev/null; then
    hyperfine_arguments+=(--command-name floor_jpeg_12000x9000
        "djpeg -scale 1/8 -outfile /dev/null photo_12000x9000.jpg")
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine "${hyperfine_arguments[@]}" >hyperfine.log
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

# Peak memory of one run of each, in kilobytes; the 20000x20000 bitmap scaled as well.
runs_of[scale_20000x20000]="-scale 1 black_20000x20000.bmp,out.zv"
names+=(scale_20000x20000)
for name in "${names[@]}"; do
    for program in "${programs[@]}"; do
        binary=$zvpack
        [ "$program" = baseline ] && binary=$baseline
        # shellcheck disable=SC2086 # the arguments are split into their words on purpose
        /usr/bin/time -f "%M" -o "memory_${program}_$name.txt" "$binary" ${runs_of[$name]} \
            >/dev/null 2>&1 || echo "failed" >"memory_${program}_$name.txt"
    done
done

python3 - "${programs[*]}" "${names[@]}" <<'EOF'
import json
import sys

programs = sys.argv[1].split()
names = sys.argv[2:]
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
print(f"{'run':<36}{'median ms':>12}{'peak MB':>10}")
if "floor_jpeg_12000x9000" in results:
    print(f"{'floor_jpeg_12000x9000':<36}{results['floor_jpeg_12000x9000']['median'] * 1000:>12.2f}")
for name in names:
    for program in programs:
        run = f"{program}_{name}"
        median = f"{results[run]['median'] * 1000:.2f}" if run in results else "-"
        peak = open(f"memory_{run}.txt").read().split()[-1]
        peak = f"{int(peak) / 1024:.1f}" if peak.isdigit() else peak
        print(f"{run:<36}{median:>12}{peak:>10}")
EOF
