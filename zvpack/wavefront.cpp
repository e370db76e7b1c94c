// Handing out the lines to the workers, the reuse of the slots and the progress reports in
// order.
#include "zvpack/wavefront.h"

#include <algorithm>
#include <cstddef>

#include "zvpack/block_packing.h"
#include "zvpack/packing_context.h"

namespace {

constexpr int kProgressInterval = 8;

// Lines may finish out of order (without diffusion nothing ties them), but progress is
// reported for them in order, one report at a time.
void report_progress_in_turn(const PackingJob& job, Wavefront& wavefront, int index) {
    const int turn = index / kProgressInterval;
    std::atomic<std::int32_t>& reported = wavefront.progress_lines_reported;
    wait_for_count(reported, turn);
    if (job.progress.report != nullptr) job.progress.report(job.progress.user, index, job.height);
    reported.store(turn + 1, std::memory_order_release);
}

void reset_cache(WorkerCache& cache) {
    cache.nearest.grid.fill(kUnbuilt);
    cache.nearest.sets.count = 0;
    cache.pair_cache.fill({});
}

// A line's slot is reused only once both the slot's previous owner and the line that read
// that owner's errors are complete (without diffusion lines finish in any order); the same
// goes for its row, of a ring that may be shorter.
void wait_for_slot(Wavefront& wavefront, int index) {
    const int rows = wavefront.row_slots;
    for (const int earlier :
         {index - kLineSlots, index - kLineSlots + 1, index - rows, index - rows + 1}) {
        if (earlier >= 0) {
            wait_for_count(line_progress(wavefront, earlier).count,
                           progress_count(earlier, kLineComplete));
        }
    }
}

void pack_next_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index) {
    wait_for_slot(wavefront, index);
    pack_line(job, wavefront, cache, index);
    publish_progress(line_progress(wavefront, index), progress_count(index, kLineComplete));
    if (index % kProgressInterval == 0) report_progress_in_turn(job, wavefront, index);
}

// Lines first .. first + count - 1, packed together.
void pack_next_lines(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int first,
                     int count) {
    for (int index = first; index < first + count; ++index)
        wait_for_slot(wavefront, index);
    pack_line_group(job, wavefront, cache, first, count);
    for (int index = first; index < first + count; ++index)
        publish_progress(line_progress(wavefront, index), progress_count(index, kLineComplete));
    for (int index = first; index < first + count; ++index) {
        if (index % kProgressInterval == 0) report_progress_in_turn(job, wavefront, index);
    }
}

struct RollingLines {
    const PackingJob& job;
    Wavefront& wavefront;
};

void rolling_line_done(void* lines, int index) {
    RollingLines& rolling = *static_cast<RollingLines*>(lines);
    publish_progress(line_progress(rolling.wavefront, index), progress_count(index, kLineComplete));
    if (index % kProgressInterval == 0)
        report_progress_in_turn(rolling.job, rolling.wavefront, index);
}

// Interleaving pays only where a pass diffuses: elsewhere no pixel waits for another.
int lines_per_take(const PackingJob& job) {
    if (!job.interleaved || !some_pass_diffuses(job.dither)) return 1;
    return job.small_sums && kVectorsOfFour ? kLaneLines : kInterleavedLines;
}

// Takes the next lines not yet taken until none is left.
void pack_lines(PackingContext& context, int worker) {
    const PackingJob& job = context.job;
    Wavefront& wavefront = context.wavefront;
    WorkerCache& cache = context.worker_caches[static_cast<std::size_t>(worker)];
    reset_cache(cache);
    const int take = job.lines_per_take;
    if (job.rolling) {
        // A worker alone: it takes every line at once.
        if (wavefront.next_line.fetch_add(job.height, std::memory_order_relaxed) != 0) return;
        wavefront.workers_used.fetch_add(1, std::memory_order_relaxed);
        RollingLines lines = {job, wavefront};
        pack_lines_rolling(job, wavefront, cache, rolling_line_done, &lines);
        return;
    }
    bool counted = false;
    for (;;) {
        const int index = wavefront.next_line.fetch_add(take, std::memory_order_relaxed);
        if (index >= job.height) return;
        if (!counted) wavefront.workers_used.fetch_add(1, std::memory_order_relaxed);
        counted = true;
        if (take == 1) {
            pack_next_line(job, wavefront, cache, index);
        } else {
            pack_next_lines(job, wavefront, cache, index, std::min(take, job.height - index));
        }
    }
}

void run_worker(void* context, int worker) {
    pack_lines(*static_cast<PackingContext*>(context), worker);
}

// One row more than the lines in flight: a thread alone rolls up to eight, and each worker
// of several holds the lines it took.
int rows_in_use(const PackingJob& job, int workers) {
    if (job.rolling) return kMostRollingLanes + 1;
    return std::min(workers * job.lines_per_take + 1, kLineSlots);
}

// The lines read entries first_block .. blocks_end + 1: the blocks' columns and one beside
// each end.
void start_wavefront(Wavefront& wavefront, const PackingJob& job, int workers) {
    wavefront.row_slots = rows_in_use(job, workers);
    const auto clear = [&](ErrorRow& row) {
        std::fill(row.begin() + job.first_block, row.begin() + job.blocks_end + 2, Colour{});
    };
    for (int index = 0; index < std::min(job.height, wavefront.row_slots); ++index)
        clear(line_errors(wavefront, index));
    clear(errors_above(wavefront, 0));
    for (LineProgress& progress : wavefront.progress)
        progress.count.store(0, std::memory_order_relaxed);
    wavefront.next_line.store(0, std::memory_order_relaxed);
    wavefront.progress_lines_reported.store(0, std::memory_order_relaxed);
    wavefront.workers_used.store(0, std::memory_order_relaxed);
}

}  // namespace

void run_wavefront(PackingContext& context, int workers) {
    context.job.lines_per_take = lines_per_take(context.job);
    context.job.rolling = workers == 1 && packs_rolling(context.job);
    start_wavefront(context.wavefront, context.job, workers);
    run_workers(*context.worker_threads, workers, context.processors, run_worker, &context);
}
