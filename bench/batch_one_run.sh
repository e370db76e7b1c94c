#!/usr/bin/env bash
# Many files in one zvpack run, which converts several at once, timed in one hyperfine
# session against the ways around it: 200 photographs of 480x640 in one run against
# `xargs -P $(nproc) -n 1 zvpack` and against one file after another on one thread
# (ZVPACK_THREADS=1); 2000 sprites of 64x64 in one run against bench/read_floor reading
# every source and writing every destination in one process; and both batches on two
# processors (taskset -c 0,1). With ZV_BEFORE_BUILD naming the build of an earlier zvpack,
# its runs (one file after another) are timed beside them. Prints the medians, the pictures
# per second and the ratios of the targets, with the packing's own limit: the processors
# times the one-thread rate of BM_quantise_picture (dither 3, 480x640) in zv_bench, and
# beside it that limit with every processor packing: as many copies of the benchmark at
# once as there are processors, which share the machine's caches and memory as a batch does.
#
# Usage: bench/batch_one_run.sh [runs]  (from anywhere; builds build-bench in Release)
# Environment: ZV_BENCH_BUILD (build directory), ZV_SHARED_DIR (the shared folder, whose
# photos/ holds the photographs), ZV_BEFORE_BUILD (an earlier build to compare with).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
runs=${1:-10}
python=/usr/bin/python3 # the system's, which has Pillow; another python3 may come first

install_missing hyperfine python3 python3-pil cmake g++ libbenchmark-dev libpng-dev \
    libjpeg62-turbo-dev libwebp-dev pkgconf
build_targets zvpack read_floor zv_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir photos sprites
"$python" "$root/bench/make_photos.py" "$photos" 200 480 640 photos
"$python" "$root/bench/make_photos.py" "$photos" 2000 64 64 sprites

zvpack=$build/zvpack
processors=$(nproc)
# The floor's arguments: the first pair, the tiles of a sprite's screen file, the others.
floor_arguments=$(ls sprites/*.bmp | awk '{ printf "%s %s.floor%s ", $0, $0, NR == 1 ? " 1" : "" }')

commands=(
    --command-name photos_one_run "sh -c '$zvpack photos/*.bmp >/dev/null'"
    --command-name photos_xargs "sh -c 'ls photos/*.bmp | xargs -P $processors -n 1 $zvpack >/dev/null'"
    --command-name photos_one_by_one "sh -c 'ZVPACK_THREADS=1 $zvpack photos/*.bmp >/dev/null'"
    --command-name sprites_one_run "sh -c '$zvpack sprites/*.bmp >/dev/null'"
    --command-name sprites_floor "$build/bench/read_floor $floor_arguments"
    --command-name photos_two_processors "taskset -c 0,1 sh -c '$zvpack photos/*.bmp >/dev/null'"
    --command-name sprites_two_processors "taskset -c 0,1 sh -c '$zvpack sprites/*.bmp >/dev/null'"
)
if [ -n "${ZV_BEFORE_BUILD:-}" ]; then
    before=$ZV_BEFORE_BUILD/zvpack
    commands+=(
        --command-name photos_before "sh -c '$before photos/*.bmp >/dev/null'"
        --command-name sprites_before "sh -c '$before sprites/*.bmp >/dev/null'"
        --command-name photos_two_processors_before "taskset -c 0,1 sh -c '$before photos/*.bmp >/dev/null'"
        --command-name sprites_two_processors_before "taskset -c 0,1 sh -c '$before sprites/*.bmp >/dev/null'"
    )
fi

echo "machine: $processors processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
filter='BM_quantise_picture/dither:3/width:480/height:640/threads:1$'
"$build/bench/zv_bench" --benchmark_filter="$filter" \
    --benchmark_repetitions=5 --benchmark_out=library.json --benchmark_out_format=json 2>/dev/null
for copy in $(seq "$processors"); do
    "$build/bench/zv_bench" --benchmark_filter="$filter" --benchmark_repetitions=5 \
        --benchmark_out="busy$copy.json" --benchmark_out_format=json >/dev/null 2>&1 &
done
wait
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --shell=none --warmup 2 --runs "$runs" --export-json times.json --style basic \
    "${commands[@]}" >hyperfine.log
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
test "$(find photos -name "*.zv" | wc -l)" -eq 200
test "$(find sprites -name "*.zv" | wc -l)" -eq 2000

"$python" - "$processors" <<'PY'
import json
import statistics
import sys

processors = int(sys.argv[1])
results = {r["command"]: r for r in json.load(open("times.json"))["results"]}
library = json.load(open("library.json"))["benchmarks"]
one_thread = statistics.median(
    b["real_time"] for b in library if b.get("run_type") == "iteration") / 1000  # ms -> s
limit = processors / one_thread
busy_thread = statistics.mean(
    statistics.median(b["real_time"] for b in json.load(open(f"busy{copy}.json"))["benchmarks"]
                      if b.get("run_type") == "iteration") / 1000
    for copy in range(1, processors + 1))
busy_limit = processors / busy_thread
counts = {"photos": 200, "sprites": 2000}
rate = {}
print(f"{'run':<32}{'median ms':>12}{'pictures/s':>12}")
for name, result in results.items():
    rate[name] = counts[name.split("_")[0]] / result["median"]
    print(f"{name:<32}{result['median'] * 1000:>12.1f}{rate[name]:>12.0f}")
print()
print(f"packing's own limit: {processors} x {1 / one_thread:.0f} pictures/s on one thread"
      f" = {limit:.0f} pictures/s")
print(f"with every processor packing: {processors} x {1 / busy_thread:.0f} pictures/s"
      f" = {busy_limit:.0f} pictures/s")
checks = [
    ("photos: one run / xargs -P", rate["photos_one_run"] / rate["photos_xargs"], ">= 1"),
    ("photos: one run / packing's limit", rate["photos_one_run"] / limit, ">= 0.85"),
    ("photos: one run / the limit with every processor packing",
     rate["photos_one_run"] / busy_limit, ""),
    ("sprites: one run / read and write floor", rate["sprites_one_run"] / rate["sprites_floor"],
     ">= 0.6"),
]
if "photos_before" in rate:
    checks += [
        ("photos: one run / before", rate["photos_one_run"] / rate["photos_before"], ""),
        ("sprites: one run / before", rate["sprites_one_run"] / rate["sprites_before"], ""),
        ("photos on 2 processors: one run / before",
         rate["photos_two_processors"] / rate["photos_two_processors_before"], ">= 1"),
        ("sprites on 2 processors: one run / before",
         rate["sprites_two_processors"] / rate["sprites_two_processors_before"], ">= 1"),
    ]
for label, ratio, target in checks:
    print(f"{label:<60}{ratio:>8.2f}  {target}")
PY
