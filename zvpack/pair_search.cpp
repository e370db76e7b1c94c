// The pair table and the search over it.
#include "zvpack/pair_search.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Four pairs' sums in the lanes of a vector; 27 vectors cover the padded rows, in three
// rounds of nine that stay in registers.
using PairSums = std::int32_t __attribute__((vector_size(16)));

constexpr int kPairLanes = 4;
constexpr int kSumVectors = kPaddedPairCount / kPairLanes;
constexpr int kRoundVectors = 9;
static_assert(kSumVectors % kRoundVectors == 0);

// The rows whose sum is the block's: one for each bit set in its colour counts.
struct BlockRows {
    std::array<const PairSums*, kBlockWidth> rows;
    int size;
};

BlockRows block_rows(const PairTable& table, std::uint64_t counts) {
    BlockRows block{};
    for (; counts != 0; counts &= counts - 1) {
        const PairRow& row = table.nearer[static_cast<std::size_t>(std::countr_zero(counts))];
        block.rows[static_cast<std::size_t>(block.size++)] =
            reinterpret_cast<const PairSums*>(row.data());
    }
    return block;
}

PairSums lane_minimum(PairSums a, PairSums b) {
    return a ^ ((a ^ b) & (a > b));
}

// The lowest of the round's sums in each lane, by halves: the chains of dependent steps
// stay short.
PairSums lowest_of_round(std::array<PairSums, kRoundVectors> sums) {
#pragma GCC unroll 4
    for (int step = 1; step < kRoundVectors; step *= 2) {
#pragma GCC unroll 9
        for (int v = 0; v + step < kRoundVectors; v += 2 * step)
            sums[v] = lane_minimum(sums[v], sums[v + step]);
    }
    return sums[0];
}

// Every lane the lowest of the four.
PairSums lowest_lane(PairSums lanes) {
    lanes = lane_minimum(lanes, PairSums{lanes[2], lanes[3], lanes[0], lanes[1]});
    return lane_minimum(lanes, PairSums{lanes[1], lanes[0], lanes[3], lanes[2]});
}

// The sums, and beyond them one vector that no lowest sum equals, so that the scan below
// takes them in groups of four vectors.
constexpr int kScanGroupVectors = 4;
constexpr int kScanVectors = 28;
static_assert(kScanVectors >= kSumVectors && kScanVectors % kScanGroupVectors == 0);

using ScannedSums = std::array<PairSums, kScanVectors>;

// The first pair whose sum is the given lowest one. With SSE2 the comparisons of four
// vectors, narrowed to bytes, give sixteen pairs' bits at once and every pair is looked at:
// a loop that stops at the first match ends where the processor cannot foresee, which
// costs more than the comparisons.
#if defined(__SSE2__)
int first_lowest_pair(const ScannedSums& sums, PairSums lowest) {
    auto equal = [&](int v) { return reinterpret_cast<__m128i>(sums[v] == lowest); };
    std::array<std::uint64_t, 2> bits{};
    for (int group = 0; group < kScanVectors / kScanGroupVectors; ++group) {
        const int v = kScanGroupVectors * group;
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(equal(v), equal(v + 1)),
                                              _mm_packs_epi32(equal(v + 2), equal(v + 3)));
        const auto group_bits = static_cast<std::uint64_t>(_mm_movemask_epi8(bytes));
        bits[group / 4] |= group_bits << (16 * (group % 4));
    }
    return bits[0] != 0 ? std::countr_zero(bits[0]) : 64 + std::countr_zero(bits[1]);
}
#else
int first_lowest_pair(const ScannedSums& sums, PairSums lowest) {
    int pair = 0;
    while (sums[pair / kPairLanes][pair % kPairLanes] != lowest[0])
        ++pair;
    return pair;
}
#endif

}  // namespace

// Filled in place: the table is 28 KB, and a copy of it would fault in as many pages again
// on the stack of a fresh process.
void build_pair_table(const PaletteDistanceMatrix& matrix, PairTable& table) {
    int pair = 0;
    for (int i = kFirstChosenColour; i < kLastColour; ++i) {
        for (int j = i + 1; j <= kLastColour; ++j, ++pair) {
            table.pairs[pair] = {i, j};
            for (int c = 0; c < kPaletteEntries; ++c) {
                for (int s = 0; s < kCountBits; ++s)
                    table.nearer[kCountBits * c + s][pair] = std::min(matrix[c][i], matrix[c][j])
                                                             << s;
            }
        }
    }
    for (int c = 0; c < kPaletteEntries; ++c) {
        for (int s = 0; s < kCountBits; ++s) {
            PairRow& row = table.nearer[kCountBits * c + s];
            std::fill(row.begin() + kPairCount, row.end(), kNeverNearer << s);
        }
    }
}

// The rows of a block sum to at most 8 x kNeverNearer, well within 32 bits, so every sum is
// exact. The lowest of all sums is found first, then the first pair whose sum equals it:
// the first pair reaching the lowest sum, ties included.
ColourPair search_pair(const PairTable& table, std::uint64_t colour_counts) {
    const BlockRows block = block_rows(table, colour_counts);
    ScannedSums sums;
    sums.back() = PairSums{} + kFarBeyondAnyDistance;
    PairSums lowest = PairSums{} + kFarBeyondAnyDistance;
    for (int round = 0; round < kSumVectors; round += kRoundVectors) {
        std::array<PairSums, kRoundVectors> round_sums;
#pragma GCC unroll 9
        for (int v = 0; v < kRoundVectors; ++v)
            round_sums[v] = block.rows[0][round + v];
        for (int k = 1; k < block.size; ++k) {
#pragma GCC unroll 9
            for (int v = 0; v < kRoundVectors; ++v)
                round_sums[v] += block.rows[k][round + v];
        }
#pragma GCC unroll 9
        for (int v = 0; v < kRoundVectors; ++v)
            sums[round + v] = round_sums[v];
        lowest = lane_minimum(lowest, lowest_of_round(round_sums));
    }
    return table.pairs[static_cast<std::size_t>(first_lowest_pair(sums, lowest_lane(lowest)))];
}
