#pragma once

// The wavefront: the lines of a picture packed by several workers at once, each line a
// little behind the one above, whose errors it reads. The rows of errors and the progress
// of the lines in flight live in a ring of slots; the waits spin, since a line usually
// waits for less than a block's time.
#include <array>
#include <atomic>
#include <cstdint>

#include "zvpack/machine.h"
#include "zvpack/packing_job.h"

// A line reads the errors of the line above up to one column beyond each block, and
// the line above writes them a block at a time, so it must be two blocks ahead.
inline constexpr int kBlocksAhead = 2;

// Where a pass diffuses, a worker takes this many consecutive lines at a time and packs
// them interleaved (see pack_line_group).
inline constexpr int kInterleavedLines = 2;
// With 32-bit sums a worker takes this many, one line a lane of a vector of four 32-bit
// values, where the compiler has such vectors. A group of four lines keeps eight blocks of
// a line to itself, so the wavefront fills and drains more slowly than with two, but the
// lanes pack a pixel in well under half the time of the interleaved lines, and whole runs
// on several workers were measured faster with them. Alone, two groups of four packed side
// by side, pixel by pixel, were measured about 5% slower than one group, with about 5% more
// instructions (docs/performance.md, "Two lines, then four lanes").
inline constexpr int kLaneLines = 4;
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__wasm_simd128__)
inline constexpr bool kVectorsOfFour = true;
#else
inline constexpr bool kVectorsOfFour = false;
#endif
// Each line in progress has a row of errors and a progress count in one of a ring of
// slots. A slot is taken again only after its last owner and the line below that are
// complete, which takes no waiting with one slot more than there are lines in flight.
inline constexpr int kLineSlots = kMaxWorkers * kLaneLines + 1;
// A thread alone rolls at most this many lines at once (see lane_packing.cpp).
inline constexpr int kMostRollingLanes = 2 * kLaneLines;

// How far a line has got: (line index + 1) x kProgressPerLine + the end of its last
// finished block, or + kLineComplete. The count only grows, also when a slot passes to a
// later line, so a wait for an earlier owner is satisfied by every later one.
inline constexpr std::int32_t kProgressPerLine = 1024;
inline constexpr std::int32_t kLineComplete = kProgressPerLine - 1;
struct alignas(64) LineProgress {
    std::atomic<std::int32_t> count;
};

// Of the rows, a picture uses only as many as it has lines in flight, and one more: a
// thread alone cycling through all of them would touch 33 rows of 5.6 KB where 9 do, and
// in a fresh process each page touched is a page fault.
struct Wavefront {
    std::array<ErrorRow, kLineSlots> rows;
    std::array<LineProgress, kLineSlots> progress;
    int row_slots;
    std::atomic<int> next_line;
    std::atomic<std::int32_t> progress_lines_reported;
    std::atomic<int> workers_used;
};

inline std::int32_t progress_count(int index, int columns) {
    return (index + 1) * kProgressPerLine + columns;
}

inline LineProgress& line_progress(Wavefront& wavefront, int index) {
    return wavefront.progress[static_cast<std::size_t>(index % kLineSlots)];
}

inline ErrorRow& line_errors(Wavefront& wavefront, int index) {
    return wavefront.rows[static_cast<std::size_t>(index % wavefront.row_slots)];
}

// The row before line 0's is all zeros when the picture starts, as the errors above the
// first line must be.
inline ErrorRow& errors_above(Wavefront& wavefront, int index) {
    return line_errors(wavefront, index + wavefront.row_slots - 1);
}

inline int index_above(int index) {
    return index + kLineSlots - 1;
}

inline void publish_progress(LineProgress& progress, std::int32_t count) {
    progress.count.store(count, std::memory_order_release);
}

struct PackingContext;

// Packs every line of the context's job on the given number of workers. It empties the
// progress counts first, and of the rows the lines will use only the entries they read:
// all the rows whole took a run on an 8x8 picture 33 page faults more (169 against 202).
void run_wavefront(PackingContext& context, int workers);
