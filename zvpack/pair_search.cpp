// The pair table and the search over it.
#include "zvpack/pair_search.h"

#include <algorithm>

PairTable build_pair_table(const PaletteDistanceMatrix& matrix) {
    PairTable table{};
    int pair = 0;
    for (int i = kFirstChosenColour; i < kLastColour; ++i) {
        for (int j = i + 1; j <= kLastColour; ++j, ++pair) {
            table.pairs[pair] = {i, j};
            for (int c = 0; c < kPaletteEntries; ++c)
                table.nearer[c][pair] = std::min(matrix[c][i], matrix[c][j]);
        }
    }
    for (PairRow& row : table.nearer)
        std::fill(row.begin() + kPairCount, row.end(), kNeverNearer);
    return table;
}

ColourPair search_pair(const PairTable& table, const FirstPassColours& colours) {
    std::array<const std::int32_t*, kBlockWidth> rows;
    for (int k = 0; k < kBlockWidth; ++k)
        rows[k] = table.nearer[colours[k]].data();
    PairRow sums;
    std::int32_t lowest = kFarBeyondAnyDistance;
    for (int p = 0; p < kPaddedPairCount; ++p) {
        sums[p] = rows[0][p] + rows[1][p] + rows[2][p] + rows[3][p] + rows[4][p] + rows[5][p] +
                  rows[6][p] + rows[7][p];
        lowest = std::min(lowest, sums[p]);
    }
    int first = 0;
    while (sums[first] != lowest)
        ++first;
    return table.pairs[first];
}
