#pragma once

// The pair of colours for a block: the pair whose nearer colour, summed over the block's
// first-pass colours, lies nearest. A search over all 105 pairs, and a cache of searches
// by the counts of the block's colours.
#include <array>
#include <cstddef>
#include <cstdint>

#include "zvpack/colour.h"

inline constexpr int kBlockWidth = 8;

struct ColourPair {
    int a;
    int b;
};

using FirstPassColours = std::array<int, kBlockWidth>;

// The pair search, in the order i = 1..14, j = i + 1..15. Its sum for a block is a sum
// over the block's colours c of a row that depends on c alone: for each pair the smaller
// of the distances from c to the pair's colours. The rows are padded to a multiple of the
// vector width with a value beyond every distance (100 x 255 x 255 at most), so that a
// padded sum, eight of them, lies beyond every real sum.
inline constexpr int kPairCount = 105;

inline constexpr int kPaddedPairCount = 108;

inline constexpr std::int32_t kLargestDistance = 100 * 255 * 255;

inline constexpr std::int32_t kNeverNearer = kLargestDistance + 1;

using PairRow = std::array<std::int32_t, kPaddedPairCount>;

// A block of n pixels of colour c adds n times c's row. The rows are kept times 1, 2, 4
// and 8, row 4c + s being c's row times 2^s, so that the bits set in a block's colour
// counts (below) name the rows whose plain sum is the block's: at most eight, and most
// blocks have fewer.
inline constexpr int kCountBits = 4;

struct PairTable {
    alignas(16) std::array<PairRow, kPaletteEntries * kCountBits> nearer;
    std::array<ColourPair, kPairCount> pairs;
};

// The chosen pair depends only on how often each colour occurs in a block, so blocks with
// the same counts share one search. The key holds the count of colour c (at most 8) in
// bits 4c..4c+3; a real key is never 0, which marks an empty slot.
inline constexpr int kPairCacheBits = 12;

struct PairCacheEntry {
    std::uint64_t colour_counts;
    ColourPair pair;
};

using PairCache = std::array<PairCacheEntry, std::size_t{1} << kPairCacheBits>;

void build_pair_table(const PaletteDistanceMatrix& matrix, PairTable& table);

// The first pair reaching the lowest sum for the block whose colour counts are given: the
// same pair that a search stopping at the first sum of 0 finds, since no sum is below 0.
ColourPair search_pair(const PairTable& table, std::uint64_t colour_counts);

// A table of one occurrence of each colour: one load and add a pixel, where the shift by
// a variable amount takes several instructions.
inline constexpr std::array<std::uint64_t, kPaletteEntries> kOneOccurrence = [] {
    std::array<std::uint64_t, kPaletteEntries> occurrences{};
    for (int c = 0; c < kPaletteEntries; ++c)
        occurrences[static_cast<std::size_t>(c)] = std::uint64_t{1} << (4 * c);
    return occurrences;
}();

inline std::uint64_t colour_counts(const FirstPassColours& colours) {
    std::uint64_t counts = 0;
    for (int c : colours)
        counts += kOneOccurrence[static_cast<std::size_t>(c)];
    return counts;
}

inline std::size_t pair_cache_slot(std::uint64_t counts) {
    return static_cast<std::size_t>((counts * 0x9E3779B97F4A7C15ULL) >> (64 - kPairCacheBits));
}

inline ColourPair choose_pair(const PairTable& table, PairCache& cache,
                              const FirstPassColours& colours) {
    const std::uint64_t counts = colour_counts(colours);
    PairCacheEntry& entry = cache[pair_cache_slot(counts)];
    if (entry.colour_counts != counts) entry = {counts, search_pair(table, counts)};
    return entry.pair;
}
