// Direct binary search over the cell lines of a packed screen (see refine.h): the passes
// over tiles of cell lines that threads take in a fixed order of phases, each pass started
// from the error computed afresh. The viewing model is in refine_view.cpp, the structure
// term in refine_structure.cpp and the moves on a cell line in refine_moves.cpp.
#include "zvpack/refine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "zvpack/machine.h"
#include "zvpack/refine_model.h"

using namespace refine_internal;

namespace {

// A move changes the screen's lightness up to kMaxRadius pixels out and the windows' moments
// up to kReach.
constexpr int kReach = kMaxRadius + kWindowRadius;
// Tiles of cell lines: each is refined by one thread. The tiles of one phase lie a whole
// tile apart, so no move in one reads or writes what a move in another changes, and the
// result does not depend on which thread takes which tile.
constexpr int kTileColumns = 32;
constexpr int kTileLines = 20;
static_assert(kTileColumns >= 2 * kReach && kTileLines >= 2 * kReach);
static_assert(kTileColumns % kCellWidth == 0);
constexpr int kPhases = 4;

// --- passes --------------------------------------------------------------------------------

struct PhaseWork {
    Model* model;
    ScreenImage* screen;
    const int* tiles;  // tile numbers, line by line of tiles
    int tile_count;
    int tile_columns;
    std::atomic<int> next{0};
};

void refine_tile(Model& model, ScreenImage& screen, int tile, int tile_columns) {
    const int left = tile % tile_columns * kTileColumns;
    const int top = tile / tile_columns * kTileLines;
    const int right = std::min(left + kTileColumns, model.width);
    const int bottom = std::min(top + kTileLines, model.height);
    for (int y = top; y < bottom; ++y)
        for (int x0 = left; x0 < right; x0 += kCellWidth)
            refine_cell_line(model, screen, x0, y);
}

// Workers take the tiles of a phase one by one; which worker takes which never matters.
void run_phase(void* argument, int) {
    auto& work = *static_cast<PhaseWork*>(argument);
    for (;;) {
        const int n = work.next.fetch_add(1, std::memory_order_relaxed);
        if (n >= work.tile_count) return;
        refine_tile(*work.model, *work.screen, work.tiles[n], work.tile_columns);
    }
}

struct Passes {
    int tile_columns = 0;
    int tile_lines = 0;
    std::array<std::unique_ptr<int[]>, kPhases> tiles;
    std::array<int, kPhases> counts{};
    int workers = 1;
    WorkerThreadsHandle threads;
    ProcessorSet processors;
};

bool plan_passes(Passes& passes, const Model& model, int thread_limit) {
    passes.tile_columns = (model.width + kTileColumns - 1) / kTileColumns;
    passes.tile_lines = (model.height + kTileLines - 1) / kTileLines;
    const auto tile_count = static_cast<std::size_t>(passes.tile_columns * passes.tile_lines);
    int widest = 0;
    for (int phase = 0; phase < kPhases; ++phase) {
        auto& list = passes.tiles[static_cast<std::size_t>(phase)];
        list = zeroed<int>(tile_count);
        if (!list) return false;
        int& count = passes.counts[static_cast<std::size_t>(phase)];
        for (int line = phase / 2; line < passes.tile_lines; line += 2)
            for (int column = phase % 2; column < passes.tile_columns; column += 2)
                list[static_cast<std::size_t>(count++)] = line * passes.tile_columns + column;
        widest = std::max(widest, count);
    }
    passes.processors = allowed_processors();
    const int limit = thread_limit > 0 ? thread_limit : passes.processors.count;
    passes.workers = std::clamp(std::min(limit, widest), 1, kMaxWorkerThreads);
    if (passes.workers > 1) {
        passes.threads = create_worker_threads();
        if (!passes.threads) passes.workers = 1;
    }
    return true;
}

void run_pass(Passes& passes, Model& model, ScreenImage& screen) {
    for (int phase = 0; phase < kPhases; ++phase) {
        const auto p = static_cast<std::size_t>(phase);
        PhaseWork work{&model, &screen, passes.tiles[p].get(), passes.counts[p],
                       passes.tile_columns};
        if (passes.workers == 1) {
            run_phase(&work, 0);
        } else {
            run_workers(*passes.threads, passes.workers, passes.processors, run_phase, &work);
        }
    }
}

}  // namespace

int refine_screen(const RefinePicture& picture, const RefineSettings& settings,
                  ScreenImage& screen) {
    if (settings.passes <= 0) return 0;
    Model model;
    if (!build_model(model, picture, settings)) return kRefineOutOfMemory;
    if (model.width <= 0 || model.height <= 0) return 0;
    Passes passes;
    const bool structure = model.structure_weight > 0;
    const auto structure_scratch = [&] {
        return structure ? zeroed<float>(model.pixels) : std::unique_ptr<float[]>();
    };
    const Scratch scratch = {zeroed<Rgb>(model.pixels),    zeroed<Rgb>(model.pixels),
                             zeroed<Metric>(model.pixels), structure_scratch(),
                             structure_scratch(),          structure_scratch()};
    if (!scratch.difference || !scratch.rgb || !scratch.metric ||
        (structure && (!scratch.values || !scratch.more || !scratch.blurred)) ||
        !plan_passes(passes, model, settings.threads))
        return kRefineOutOfMemory;
    // A pass that keeps no move leaves the screen as it found it, and so would every
    // further pass: the error, computed afresh, shows it.
    double error = start_error(model, screen, scratch);
    int done = 0;
    while (done < settings.passes) {
        if (settings.pass_done != nullptr && !settings.pass_done(settings.user, done, error))
            return 0;
        run_pass(passes, model, screen);
        ++done;
        const double before = error;
        error = start_error(model, screen, scratch);
        if (error == before) break;
    }
    if (settings.pass_done != nullptr) (void)settings.pass_done(settings.user, done, error);
    return 0;
}
