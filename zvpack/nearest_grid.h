#pragma once

// The nearest palette colour of a pixel, looked up in a grid of colour cells that each
// worker fills as pixels fall into its cells.
#include <array>
#include <bit>
#include <cstdint>

#include "zvpack/colour.h"

// The nearest colour is looked up in a grid of cells of 8 red by 8 green by 16 blue values
// (blue weighs least). Each cell keeps the set of colours that can be nearest somewhere
// inside it, worked out when a pixel first falls into it; most cells have a single
// candidate, which is then the answer.
struct CellShape {
    int red_bits;
    int green_bits;
    int blue_bits;
};
inline constexpr CellShape kCellShape = {3, 3, 4};
inline constexpr int kRedCells = 256 >> kCellShape.red_bits;
inline constexpr int kGreenCells = 256 >> kCellShape.green_bits;
inline constexpr int kBlueCells = 256 >> kCellShape.blue_bits;
inline constexpr int kGridCells = kRedCells * kGreenCells * kBlueCells;
// Bit i set: colour i is a candidate.
using CandidateMask = std::uint16_t;
// One byte a cell, so that the grid stays close at hand: 0 while the cell has not been
// worked out, the colour number 1..15 of a single candidate, or kFirstSet + n for a cell
// with the n-th set of several candidates. A cell whose set finds no room takes
// kUnlistedSet and is worked out again at every visit.
using GridEntry = std::uint8_t;
using CandidateGrid = std::array<GridEntry, kGridCells>;
inline constexpr GridEntry kUnbuilt = 0;
inline constexpr GridEntry kFirstSet = 16;
inline constexpr GridEntry kUnlistedSet = 255;
inline constexpr int kListedSets = kUnlistedSet - kFirstSet;
struct CandidateSets {
    std::array<CandidateMask, kListedSets> masks;
    int count;
};
// For each cell span of one channel and each colour, the weighted square of the distance
// from the colour's channel value to the nearest and to the farthest value of the span.
// Colour 0, never chosen, is put far beyond every span.
using SpanDistances = std::array<std::int32_t, kPaletteEntries>;
template <int kSpans>
struct ChannelSpans {
    std::array<SpanDistances, kSpans> nearest;
    std::array<SpanDistances, kSpans> farthest;
};
struct CellBounds {
    ChannelSpans<kRedCells> red;
    ChannelSpans<kGreenCells> green;
    ChannelSpans<kBlueCells> blue;
};

// What one worker has learnt of the grid.
struct NearestGrid {
    CandidateGrid grid;
    CandidateSets sets;
};

CellBounds build_cell_bounds(const PaletteColours& colours);

inline int cell_of(int red, int green, int blue) {
    return ((red >> kCellShape.red_bits) * kGreenCells + (green >> kCellShape.green_bits)) *
               kBlueCells +
           (blue >> kCellShape.blue_bits);
}

// Every colour that can be nearest somewhere in the cell of (red, green, blue).
CandidateMask cell_candidates(const CellBounds& bounds, int red, int green, int blue);

// The candidates in increasing order, with the lowest number winning ties, as in a search
// over all colours.
inline int nearest_candidate(const Colour& colour, const RelativeDistances& forms,
                             CandidateMask mask) {
    // Distance and colour number in one key, so that the smallest key is the nearest colour
    // and, among equally near ones, the lowest number. The relative distances lie within
    // -100 x 255 x 255 .. 100 x 255 x 255, so 16 times them still fit in 32 bits, and the
    // number is the key's low four bits whatever its sign.
    std::int32_t best_key = INT32_MAX;
    for (unsigned rest = mask; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        best_key = std::min(best_key, relative_distance(forms[i], colour) * kPaletteEntries + i);
    }
    return best_key & (kPaletteEntries - 1);
}

// The grid entry for a cell with these candidates, listing a new set where there is room.
GridEntry grid_entry(CandidateSets& sets, CandidateMask mask);

inline int nearest_in_grid(const CellBounds& bounds, const RelativeDistances& forms,
                           NearestGrid& cache, const Colour& colour) {
    GridEntry& entry = cache.grid[cell_of(colour.red, colour.green, colour.blue)];
    if (entry == kUnbuilt) {
        const CandidateMask mask = cell_candidates(bounds, colour.red, colour.green, colour.blue);
        entry = grid_entry(cache.sets, mask);
    }
    if (entry < kFirstSet) return entry;
    const CandidateMask mask = entry == kUnlistedSet
                                   ? cell_candidates(bounds, colour.red, colour.green, colour.blue)
                                   : cache.sets.masks[entry - kFirstSet];
    return nearest_candidate(colour, forms, mask);
}
