#!/usr/bin/env bash
# Builds the fuzz targets with clang and fuzzes each for SECONDS seconds (60 by default),
# after replaying its regression inputs in fuzz/crashers/<target>/. Exits non-zero when
# any target finds a crash, a leak, undefined behaviour, a hang or a broken contract; the
# input that shows it is kept in <build>/fuzz-artifacts/<target>/.
#
#   fuzz/run.sh [SECONDS]
#
# Environment: ZV_FUZZ_BUILD (build folder, default build-fuzz), ZV_FUZZ_WORKERS (fuzzing
# processes per target, default 1), ZV_FUZZ_TARGETS (default: all), ZV_SHARED_DIR (the
# team's shared folder; its bmpsuite/ bitmaps join the starting corpus when present).
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_FUZZ_BUILD:-$root/build-fuzz}
workers=${ZV_FUZZ_WORKERS:-1}
shared=${ZV_SHARED_DIR:-$root/../shared}
targets=(${ZV_FUZZ_TARGETS:-bitmap_reader png_reader jpeg_reader webp_reader gif_reader screen_decoder encoder palette_file})

# Inputs beyond these lengths are cut: the encoder takes pictures of at most 1024 pixels,
# three tiles hold every layout the decoder knows (one tile, a pair, an odd last one), and
# a palette file of 16 colours is a few hundred bytes.
declare -A max_len=([bitmap_reader]=65536 [png_reader]=65536 [jpeg_reader]=65536
                   [webp_reader]=65536 [gif_reader]=65536 [screen_decoder]=30720 [encoder]=8192 [palette_file]=4096)
# A bitmap header may declare a picture of up to 2 GB within the size rule, which the
# bitmap reader allocates; its limits leave room for it and the sanitizer's memory beside it.
# The PNG, JPEG and WebP readers hold no more than their files vouch for
# (docs/robustness.md): from an input of max_len the most is a WebP decode of 805 MB, which
# with the sanitizers' memory and the corpus stays well within 2 GB. One allocation beyond 1 GB or 2 GB in use shows a
# reader whose cost its file does not bound; so do 10 s on one input, ten times what the
# readers may spend on a file, and room for the sanitizers and the check of every pixel.
declare -A rss_limit=([png_reader]=2048 [jpeg_reader]=2048 [webp_reader]=2048)
declare -A malloc_limit=([png_reader]=1024 [jpeg_reader]=1024 [webp_reader]=1024)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZV_FUZZ=ON -DZV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target zv_fuzz_seeds \
  "${targets[@]/#/fuzz_}" >/dev/null

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/fuzz/zv_fuzz_seeds" "$seeds" "$shared/bmpsuite" >/dev/null
# The library readers' seeds come from Pillow; without it they start from nothing.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$root/fuzz/make_picture_seeds.py" "$seeds" ||
  echo "fuzz: no Pillow, so the PNG, JPEG, WebP and GIF targets start without seeds"

# The targets' scratch files and the fuzzer's own go to one folder for the run, in memory
# when it can take them; a process that ends on a finding cannot tidy up after itself.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
TMPDIR=$(mktemp -d "$base/zvfuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for target in "${targets[@]}"; do
  program=$build/fuzz/fuzz_$target
  corpus=$build/fuzz-corpus/$target
  artifacts=$build/fuzz-artifacts/$target
  log=$build/fuzz-logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")" "$seeds/$target"

  limits=(-timeout=10 -rss_limit_mb="${rss_limit[$target]:-3072}"
          -malloc_limit_mb="${malloc_limit[$target]:-4096}")
  mapfile -t regressions < <(find "$root/fuzz/crashers/$target" -type f 2>/dev/null | sort)
  if [ ${#regressions[@]} -gt 0 ] && ! "$program" "${limits[@]}" "${regressions[@]}" >"$log" 2>&1; then
    echo "fuzz $target: a regression input fails again"
    tail -n 40 "$log"
    failed+=("$target")
    continue
  fi

  options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" "${limits[@]}"
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")
  if "$program" "${options[@]}" "$corpus" "$seeds/$target" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    [ -z "$runs" ] && runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
    echo "fuzz $target: ${runs:-?} runs in $seconds s, no findings"
  else
    echo "fuzz $target: FINDING (input kept in $artifacts/)"
    grep -E -A 30 'ERROR|contract broken|runtime error|SUMMARY' "$log" | head -n 60 || tail -n 40 "$log"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing in ${#targets[@]} targets"
