#pragma once

// What the lines of one picture share while they are packed (the job), and what each
// worker keeps to itself (its cache): the tables built once per picture are read by
// every worker, the tables filled on the way belong to one.
#include <array>
#include <cstdint>

#include "common/screen_image.h"
#include "zvpack/colour.h"
#include "zvpack/lane_arithmetic.h"
#include "zvpack/machine.h"
#include "zvpack/nearest_grid.h"
#include "zvpack/noise.h"
#include "zvpack/packing_types.h"
#include "zvpack/pair_search.h"

// Entry x + 1 holds the error of area column x; entries 0 and 481 stay 0, so neighbours
// beyond the area edges contribute nothing.
inline constexpr int kErrorRowEntries = kAreaWidth + 2;
using ErrorRow = std::array<Colour, kErrorRowEntries>;

// The 8 source pixels of a block as bytes, blue first: straight from the picture, or, for a
// block that reaches beside the picture, from a copy in which the pixels beside it are
// black.
using BlockBytes = std::array<std::uint8_t, 3 * kBlockWidth>;

inline bool first_pass_diffuses(int dither) {
    return (dither & 1) != 0;
}
inline bool second_pass_diffuses(int dither) {
    return (dither & 2) != 0;
}
inline bool some_pass_diffuses(int dither) {
    return first_pass_diffuses(dither) || second_pass_diffuses(dither);
}

// The chosen colours 1..15 as the search for the nearest colour in vector lanes takes them
// (see lane_packing.cpp), each value repeated for the four lanes: the relative distance
// with its terms negated as 16-bit halves (red in the low and green in the high half of
// one, blue in the low half of the other), and the colour packed into one integer.
inline constexpr int kChosenColours = kLastColour;
struct LaneSearchColours {
    std::array<LaneInts, kChosenColours> constant;
    std::array<LaneInts, kChosenColours> red_green;
    std::array<LaneInts, kChosenColours> blue;
    std::array<LaneInts, kChosenColours> packed;  // red | green << 8 | blue << 16 | number << 24
    std::array<LaneInts, kChosenColours> packed_xor_next;  // packed[c] ^ packed[c + 1]
};

// What the lines of one picture share; it does not change while they are packed.
struct PackingJob {
    const std::uint8_t* image;
    const std::uint8_t* alpha;  // one value a pixel beside image, or none
    int width;
    int height;
    int dither;
    std::uint32_t noise;
    DiffusionWeights weights;
    bool small_sums;
    bool interleaved;    // false: every line packed alone, the plain way
    bool wide_lanes;     // a thread alone may pack in vectors of eight lanes
    int lines_per_take;  // by each worker, at most kLaneLines
    bool rolling;        // one worker, its lanes taking line after line (see lane_packing.cpp)
    Placement placement;
    int first_block;
    int blocks_end;
    NoiseState first_line_noise;
    std::uint64_t draws_per_line;
    PaletteColours colours;
    RelativeDistances relative;
    LaneSearchColours lane_search;
    CellBounds cell_bounds;
    PaletteDistanceMatrix matrix;
    PairTable pair_table;
    ScreenImage* screen;
    PackingProgress progress;
};

// Lines are packed by several workers at once, each line a little behind the one above
// it. What a worker learns on the way (the nearest-colour grid, the pair searches) it
// keeps to itself, so no worker waits for another to fill a table.
inline constexpr int kMaxWorkers = kMaxWorkerThreads;
struct WorkerCache {
    NearestGrid nearest;
    PairCache pair_cache;
    BlockBytes edge_block;
};
