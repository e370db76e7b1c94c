// The operations the programs call: one picture packed into the screen, with the job
// prepared from the settings and the number of workers chosen.
#include "zvpack/quantiser.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "zvpack/block_packing.h"
#include "zvpack/machine.h"
#include "zvpack/nearest_grid.h"
#include "zvpack/packing_context.h"
#include "zvpack/packing_job.h"
#include "zvpack/wavefront.h"

namespace {

// The columns of the blocks a placed picture reaches, inside the area.
struct BlockSpan {
    int first;
    int end;
};

BlockSpan block_span(int left_margin, int width) {
    return {
        left_margin / kBlockWidth * kBlockWidth,
        std::min(kAreaWidth, (left_margin + width + kBlockWidth - 1) / kBlockWidth * kBlockWidth)};
}

std::uint64_t blocks_across(const BlockSpan& span) {
    return static_cast<std::uint64_t>((span.end - span.first) / kBlockWidth);
}

// Everything of the previous picture goes except the generator state.
void start_job(PackingJob& job, const PaletteTable& palette) {
    job.colours = palette_colours(palette);
    job.relative = relative_distances(job.colours);
    job.lane_search = lane_search_colours(job.colours, job.relative);
    job.cell_bounds = build_cell_bounds(job.colours);
    job.matrix = build_distance_matrix(job.colours);
    build_pair_table(job.matrix, job.pair_table);
    const BlockSpan span = block_span(job.placement.left_margin, job.width);
    job.first_block = span.first;
    job.blocks_end = span.end;
    job.draws_per_line = draws_per_block(job.dither) * blocks_across(span);
}

// Starting a worker's thread takes about as long as packing this many blocks on one
// thread: in whole runs of a 240x160 photograph, 70 us a thread against 0.44 us a block
// packed on one thread of a fresh process (docs/performance.md, "Whole runs: the fixed
// costs"). Packing faster raises it; bench/worker_sweep.sh shows whether the counts it
// gives are still the quickest.
constexpr std::int64_t kBlocksPerThreadStart = 160;

// The calling thread starts the others one after another, so with n workers the picture
// takes about blocks x b / n to pack and (n - 1) x s to start: an n-th worker saves time
// while blocks / (n (n - 1)) stays above s / b.
std::int64_t workers_worth_starting(std::int64_t blocks) {
    const std::int64_t starts_covered = blocks / kBlocksPerThreadStart;
    std::int64_t count = 1;
    while (count < kMaxWorkers && (count + 1) * count <= starts_covered)
        ++count;
    return count;
}

}  // namespace

void init_distance_tables() {}

// Lines beyond the area are dropped.
int packed_height(int height, int top_margin) {
    if (height > kAreaHeight - top_margin) return kAreaHeight - top_margin;
    return std::max(height, 0);
}

int nearest_colour(int red, int green, int blue, const PaletteTable& palette) {
    const PaletteColours colours = palette_colours(palette);
    const Colour colour = {red, green, blue};
    const CandidateMask mask = cell_candidates(build_cell_bounds(colours), red, green, blue);
    return nearest_candidate(colour, relative_distances(colours), mask);
}

// A picture larger than the box in one dimension starts at its edge in that dimension.
Placement compute_placement(int centre, int width, int height) {
    if (centre == 0) return {0, 0};
    int box_width = kTileWidth;
    int box_height = kTileHeight;
    if (centre == 2) {
        box_width = kAreaWidth;
        box_height = 2 * kTileHeight;
    } else if (centre == 3) {
        box_width = kAreaWidth;
        box_height = kAreaHeight;
    }
    return {box_width >= width ? (box_width - width) / 2 : 0,
            box_height >= height ? (box_height - height) / 2 : 0};
}

void PackingContextDeleter::operator()(PackingContext* context) const {
    delete context;
}

PackingContextHandle create_packing_context() {
    PackingContextHandle context(new (std::nothrow) PackingContext);
    if (context != nullptr) context->worker_threads = create_worker_threads();
    if (context == nullptr || context->worker_threads == nullptr) return nullptr;
    return context;
}

void set_packing_threads(PackingContext& context, PackingThreads threads) {
    context.threads = threads;
}

int workers_used(const PackingContext& context) {
    return context.wavefront.workers_used.load(std::memory_order_relaxed);
}

// When many programs run side by side (a batch under xargs -P), more threads would only
// wait for one another, and one thread packs a block at less cost than several, which hand
// their lines on from processor to processor. The count of threads ready to run is of one
// moment, and in a batch of 15 processes on 15 processors about a quarter of them saw 2 to
// 14 processors idle, most of them just then waiting for their files: while they took
// those as theirs, 200 photographs took 182 ms, against 140 with every process on one
// thread (docs/performance.md). So the idle processors count only while the machine looks
// nearly idle.
int idle_processors(int allowed, int runnable) {
    const int busy = std::max(runnable - 1, 0);
    return 4 * busy < allowed ? std::max(allowed - busy, 1) : 1;
}

// Diffusing lines can run at most one for every two blocks of a line side by side.
int worker_count(int blocks_per_line, int lines, int dither, int processors, int limit) {
    const std::int64_t blocks = std::int64_t{blocks_per_line} * lines;
    const std::int64_t side_by_side =
        some_pass_diffuses(dither) ? blocks_per_line / kBlocksAhead : kMaxWorkers;
    const std::int64_t most = limit > 0 ? limit : kMaxWorkers;
    const std::int64_t count =
        std::min({workers_worth_starting(blocks), side_by_side, std::int64_t{processors}, most});
    return static_cast<int>(std::max<std::int64_t>(count, 1));
}

std::uint64_t picture_noise_draws(int width, int height, int dither, int centre) {
    const Placement placement = compute_placement(centre, width, height);
    const int lines = packed_height(height, placement.top_margin);
    return draws_per_block(dither) * blocks_across(block_span(placement.left_margin, width)) *
           static_cast<std::uint64_t>(lines);
}

int quantise_picture(PackingContext& context, const std::uint8_t* image, int width, int height,
                     const PackingSettings& settings, NoiseState& noise, ScreenImage& screen,
                     PackingProgress progress) {
    PackingJob& job = context.job;
    job.image = image;
    job.alpha = settings.alpha;
    job.width = width;
    job.dither = settings.dither;
    job.noise = static_cast<std::uint32_t>(std::clamp(settings.noise, 0, kMaxNoise));
    job.weights = normalise_weights(settings.weights);
    job.small_sums = sums_stay_small(job.weights, job.noise);
    job.interleaved = context.threads.interleaved;
    job.wide_lanes = context.threads.wide_lanes && processor_has_avx2();
    job.placement = compute_placement(settings.centre, width, height);
    job.screen = &screen;
    job.progress = progress;
    start_job(job, *settings.palette);
    clear_screen_image(screen);
    // Every cell line that no block of a picture with transparent pixels reaches is
    // transparent; the blocks of its lines overwrite theirs.
    if (settings.alpha != nullptr) make_cell_lines_transparent(screen);
    job.height = packed_height(height, job.placement.top_margin);
    job.first_line_noise = noise;
    context.processors = allowed_processors();
    const int processors = context.threads.processors > 0
                               ? context.threads.processors
                               : idle_processors(context.processors.count, runnable_threads());
    const int workers = worker_count((job.blocks_end - job.first_block) / kBlockWidth, job.height,
                                     job.dither, processors, context.threads.limit);
    run_wavefront(context, workers);
    noise = advance_noise(job.first_line_noise,
                          picture_noise_draws(width, height, settings.dither, settings.centre));
    return job.height;
}
