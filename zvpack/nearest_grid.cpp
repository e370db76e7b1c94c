// Building the grid's bounds and working out a cell's candidates.
#include "zvpack/nearest_grid.h"

#include <algorithm>

namespace {

constexpr std::int32_t kOutsideEverySpan = 300000000;

template <int kSpans>
ChannelSpans<kSpans> channel_spans(const PaletteColours& colours, std::int32_t Colour::*channel,
                                   int weight) {
    constexpr int kSpanWidth = 256 / kSpans;
    ChannelSpans<kSpans> spans{};
    for (int span = 0; span < kSpans; ++span) {
        const int low = span * kSpanWidth;
        const int high = low + kSpanWidth - 1;
        for (int i = 0; i < kPaletteEntries; ++i) {
            const int c = colours[i].*channel;
            const int nearest = std::max({low - c, c - high, 0});
            const int farthest = std::max(c - low, high - c);
            spans.nearest[span][i] = i == 0 ? kOutsideEverySpan : weight * nearest * nearest;
            spans.farthest[span][i] = i == 0 ? kOutsideEverySpan : weight * farthest * farthest;
        }
    }
    return spans;
}

}  // namespace

CellBounds build_cell_bounds(const PaletteColours& colours) {
    return {channel_spans<kRedCells>(colours, &Colour::red, 30),
            channel_spans<kGreenCells>(colours, &Colour::green, 59),
            channel_spans<kBlueCells>(colours, &Colour::blue, 11)};
}

// Every colour whose nearest point in the cell is no farther than the farthest point of
// the cell from some colour f. A colour left out is strictly farther than f at every point
// of the cell, so it can neither be nearest nor tie.
CandidateMask cell_candidates(const CellBounds& bounds, int red, int green, int blue) {
    const int red_span = red >> kCellShape.red_bits;
    const int green_span = green >> kCellShape.green_bits;
    const int blue_span = blue >> kCellShape.blue_bits;
    const SpanDistances& near_red = bounds.red.nearest[red_span];
    const SpanDistances& near_green = bounds.green.nearest[green_span];
    const SpanDistances& near_blue = bounds.blue.nearest[blue_span];
    const SpanDistances& far_red = bounds.red.farthest[red_span];
    const SpanDistances& far_green = bounds.green.farthest[green_span];
    const SpanDistances& far_blue = bounds.blue.farthest[blue_span];
    std::int32_t bound = kFarBeyondAnyDistance;
    for (int i = 0; i < kPaletteEntries; ++i)
        bound = std::min(bound, far_red[i] + far_green[i] + far_blue[i]);
    unsigned mask = 0;
    for (int i = 0; i < kPaletteEntries; ++i)
        mask |= (near_red[i] + near_green[i] + near_blue[i] <= bound ? 1u : 0u) << i;
    return static_cast<CandidateMask>(mask);
}

GridEntry grid_entry(CandidateSets& sets, CandidateMask mask) {
    if ((mask & (mask - 1)) == 0) return static_cast<GridEntry>(std::countr_zero(mask));
    for (int n = 0; n < sets.count; ++n) {
        if (sets.masks[n] == mask) return static_cast<GridEntry>(kFirstSet + n);
    }
    if (sets.count == kListedSets) return kUnlistedSet;
    sets.masks[sets.count] = mask;
    return static_cast<GridEntry>(kFirstSet + sets.count++);
}
