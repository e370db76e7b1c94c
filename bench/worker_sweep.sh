#!/usr/bin/env bash
# Whole runs of zvpack on photographs of a few sizes with at most 1 to 8 threads
# (ZVPACK_THREADS), all in one hyperfine session, and the count the quantiser chooses by
# itself: the check on how many blocks starting a thread is worth (kBlocksPerThreadStart).
# No run with fewer threads should be quicker than the quantiser's own choice; a limit above
# that choice gives the choice. Prints the medians in milliseconds, one row a size.
#
# Usage: bench/worker_sweep.sh [runs]   (from anywhere; builds build-bench in Release)
# Environment: ZV_BENCH_BUILD (build directory), ZV_SHARED_DIR (the shared folder, whose
# photos/ holds astronaut.bmp; default ../shared next to the project).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${1:-40}
sizes=(240x11 240x34 240x80 240x160 480x640)
limits=(1 2 3 4 5 6 8 0)

install_missing hyperfine imagemagick python3 cmake g++ libbenchmark-dev libpng-dev \
    libjpeg62-turbo-dev libwebp-dev pkgconf
build_targets zvpack

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

hyperfine_arguments=(--shell=none --warmup 3 --runs "$runs" --export-json times.json --style basic)
for size in "${sizes[@]}"; do
    "$convert" "$photos/astronaut.bmp" -resize "$size!" -type TrueColor "BMP3:photo_$size.bmp"
    for limit in "${limits[@]}"; do
        hyperfine_arguments+=(--command-name "${size}_$limit"
            "env ZVPACK_THREADS=$limit $build/zvpack photo_$size.bmp,out_$size.zv")
    done
done
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine "${hyperfine_arguments[@]}" >hyperfine.log
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "${sizes[*]}" "${limits[*]}" <<'EOF'
import json
import sys

sizes = sys.argv[1].split()
limits = sys.argv[2].split()
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
header = "".join(f"{'own' if limit == '0' else 'at most ' + limit:>11}" for limit in limits)
print(f"{'size':<10}{'blocks':>8}{header}")
for size in sizes:
    width, height = (int(side) for side in size.split("x"))
    medians = "".join(f"{results[f'{size}_{limit}']['median'] * 1000:>11.2f}" for limit in limits)
    print(f"{size:<10}{width // 8 * height:>8}{medians}")
EOF
