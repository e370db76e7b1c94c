// The moves of the refinement on one cell line: a new pair of colours with its pattern
// chosen again, a new colour beside transparent pixels, pixels switched to the line's other
// colour and two pixels exchanging theirs; each tried with estimates from the slopes and
// curvatures, and kept where the exact change of the error is a gain.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "zvpack/colour.h"
#include "zvpack/refine_model.h"

namespace refine_internal {
namespace {

// A move is kept when it lowers the error by more than this (in squared units of the colour
// space, about CIELAB's): far above the rounding of the float sums it is computed with, so
// that a kept move lowers the error computed afresh too.
constexpr float kLeastGain = 1e-3f;
// The pairs of a cell line that the quick estimate ranks best and that are tried out
// (docs/refine.md has the measurements of 4, 8 and 16).
constexpr int kPairsTried = 8;
constexpr int kPatternSweeps = 2;

// --- moves ---------------------------------------------------------------------------------

// The kernel over the weighted error around pixel i: half the first-order rise of the error
// per unit of change there.
Rgb gradient(const Model& model, int i) {
    const int r = model.radius;
    Rgb sum;
    for (int dy = -r; dy <= r; ++dy) {
        const Rgb* row = &model.weighted[static_cast<std::size_t>(i + dy * model.stride)];
        Rgb along;
        for (int dx = -r; dx <= r; ++dx)
            add_scaled(along, row[dx], model.kernel[dx + kMaxRadius]);
        add_scaled(sum, along, model.kernel[dy + kMaxRadius]);
    }
    return sum;
}

Spread spread_along(const Model& model, const LineChange& change, int first_pixel, int end_pixel) {
    Spread spread;
    const int r = model.radius;
    for (int k = first_pixel; k < end_pixel; ++k)
        for (int d = -r; d <= r; ++d)
            add_scaled(spread.columns[static_cast<std::size_t>(k + d + r)], change[k],
                       model.kernel[d + kMaxRadius]);
    spread.first = first_pixel;
    spread.end = end_pixel + 2 * r;
    return spread;
}

// The change of the error, exact, when the cell line at (x0, y) changes so; with apply,
// the change is made.
template <bool Apply>
float change_error(Model& model, int x0, int y, const Spread& spread) {
    const int r = model.radius;
    const bool structure = model.structure_weight > 0;
    LightnessChange lightness;
    float gain = 0;
    for (int dy = -r; dy <= r; ++dy) {
        const float g = model.kernel[dy + kMaxRadius];
        const int row = at(model, x0 - r, y + dy);
        for (int j = spread.first; j < spread.end; ++j) {
            const auto q = static_cast<std::size_t>(row + j);
            const Rgb& s = spread.columns[static_cast<std::size_t>(j)];
            const Rgb error = {model.error[q].r + g * s.r, model.error[q].g + g * s.g,
                               model.error[q].b + g * s.b};
            if (Apply) model.error[q] = error;
            if (model.inert[q] != kMovable) continue;
            float level = 0;
            float* const now = structure ? &level : nullptr;
            if (Apply) {
                model.cost[q] = pixel_cost(model, q, error, &model.weighted[q], nullptr, now);
            } else {
                gain += pixel_cost(model, q, error, nullptr, nullptr, now) - model.cost[q];
            }
            if (!structure) continue;
            const float before = model.lightness[q];
            const auto at_row = static_cast<std::size_t>(dy + r);
            const auto at_column = static_cast<std::size_t>(j);
            lightness.level[at_row][at_column] = level - before;
            lightness.square[at_row][at_column] = level * level - before * before;
            lightness.cross[at_row][at_column] = (level - before) * model.target_lab[q].r;
            if (Apply) model.lightness[q] = level;
        }
    }
    if (structure) gain += structure_change<Apply>(model, x0, y, spread, lightness);
    return gain;
}

float line_change_gain(Model& model, int x0, int y, const LineChange& change) {
    return change_error<false>(model, x0, y, spread_along(model, change, 0, kCellWidth));
}

void change_line(Model& model, int x0, int y, const LineChange& change) {
    (void)change_error<true>(model, x0, y, spread_along(model, change, 0, kCellWidth));
}

// What the moves of one cell line know of it.
struct LineState {
    CellLine line;
    int x0;
    int y;
    int first;  // index of pixel 0
    std::array<bool, kCellWidth> movable{};
    std::array<int, kCellWidth> shown{};
    std::array<Rgb, kCellWidth> gradient{};
    // The first-order and squared gain of showing colour c at pixel k alone.
    std::array<std::array<float, kPaletteEntries>, kCellWidth> alone{};
};

struct Candidate {
    int set_colour = 0;  // the high nibble
    int clear_colour = 0;
    std::array<int, kCellWidth> colour{};
    LineChange change{};
};

void fill_alone(const Model& model, LineState& state) {
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const Rgb here = model.linear[static_cast<std::size_t>(state.shown[k])];
        const Metric& self = model.self[static_cast<std::size_t>(state.first + k)];
        for (int c = kFirstChosenColour; c < kPaletteEntries; ++c) {
            const Rgb change = model.linear[static_cast<std::size_t>(c)] - here;
            state.alone[k][c] = 2 * dot(change, state.gradient[k]) + quadratic(self, change);
        }
    }
}

// The pattern for the pair (a, b): each pixel in turn takes the colour that lowers the
// estimate most, given the others' choices, the pixels' interplay taken with the metric of
// the pixel that chooses.
Candidate choose_pattern(const Model& model, const LineState& state, int a, int b) {
    Candidate candidate;
    candidate.set_colour = a;
    candidate.clear_colour = b;
    auto change_to = [&](int k, int c) {
        return model.linear[static_cast<std::size_t>(c)] -
               model.linear[static_cast<std::size_t>(state.shown[k])];
    };
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        candidate.colour[k] = state.alone[k][a] <= state.alone[k][b] ? a : b;
        candidate.change[k] = change_to(k, candidate.colour[k]);
    }
    for (int sweep = 0; sweep < kPatternSweeps; ++sweep) {
        for (int k = 0; k < kCellWidth; ++k) {
            if (!state.movable[k]) continue;
            Rgb others;
            for (int l = 0; l < kCellWidth; ++l)
                if (l != k) add_scaled(others, candidate.change[l], model.overlap[std::abs(k - l)]);
            const Rgb pull = apply(model.metric[static_cast<std::size_t>(state.first + k)], others);
            const float cost_a = state.alone[k][a] + 2 * dot(change_to(k, a), pull);
            const float cost_b = state.alone[k][b] + 2 * dot(change_to(k, b), pull);
            candidate.colour[k] = cost_a <= cost_b ? a : b;
            candidate.change[k] = change_to(k, candidate.colour[k]);
        }
    }
    return candidate;
}

struct RankedPair {
    float score;
    int a;
    int b;
};

// The pairs whose colours, each pixel taking the better of the two alone, gain most.
std::array<RankedPair, kPairsTried> rank_pairs(const Model& model, const LineState& state) {
    std::array<RankedPair, kPairsTried> best;
    best.fill({0, 0, 0});
    for (auto& entry : best)
        entry.score = 3e38f;
    for (int a = kFirstChosenColour; a < kPaletteEntries; ++a) {
        if (!model.offered[static_cast<std::size_t>(a)]) continue;
        for (int b = a; b < kPaletteEntries; ++b) {
            if (!model.offered[static_cast<std::size_t>(b)]) continue;
            float score = 0;
            for (int k = 0; k < kCellWidth; ++k)
                if (state.movable[k]) score += std::min(state.alone[k][a], state.alone[k][b]);
            if (score >= best.back().score) continue;
            int slot = kPairsTried - 1;
            while (slot > 0 && best[static_cast<std::size_t>(slot - 1)].score > score) {
                best[static_cast<std::size_t>(slot)] = best[static_cast<std::size_t>(slot - 1)];
                --slot;
            }
            best[static_cast<std::size_t>(slot)] = {score, a, b};
        }
    }
    return best;
}

bool changes_something(const LineState& state, const Candidate& candidate) {
    for (int k = 0; k < kCellWidth; ++k)
        if (state.movable[k] && candidate.colour[k] != state.shown[k]) return true;
    return false;
}

// A new pair for a line of opaque pixels, with its pattern.
void try_pairs(Model& model, LineState& state) {
    fill_alone(model, state);
    std::array<Candidate, kPairsTried> candidates;
    int count = 0;
    for (const RankedPair& pair : rank_pairs(model, state)) {
        if (pair.a == 0) break;
        candidates[static_cast<std::size_t>(count++)] =
            choose_pattern(model, state, pair.a, pair.b);
    }
    // Each is worked out exactly; trying fewer of them (the best estimates) measured worse
    // (docs/refine.md).
    const Candidate* chosen = nullptr;
    float best_gain = -kLeastGain;
    for (int c = 0; c < count; ++c) {
        const Candidate& candidate = candidates[static_cast<std::size_t>(c)];
        if (!changes_something(state, candidate)) continue;
        const float gain = line_change_gain(model, state.x0, state.y, candidate.change);
        if (gain < best_gain) {
            best_gain = gain;
            chosen = &candidate;
        }
    }
    if (chosen == nullptr) return;
    std::uint8_t pattern = *state.line.pattern;
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const auto bit = static_cast<std::uint8_t>(1u << (kCellWidth - 1 - k));
        pattern = chosen->colour[k] == chosen->set_colour
                      ? pattern | bit
                      : static_cast<std::uint8_t>(pattern & ~bit);
        state.shown[k] = chosen->colour[k];
    }
    *state.line.colour = static_cast<std::uint8_t>(chosen->set_colour << 4 | chosen->clear_colour);
    *state.line.pattern = pattern;
    change_line(model, state.x0, state.y, chosen->change);
}

// A line with transparent pixels shows colour 0 in them and one colour, its low nibble, in
// the others; only that colour can change.
void try_clear_colours(Model& model, LineState& state) {
    const int current = *state.line.colour & 15;
    int chosen = current;
    LineChange chosen_change{};
    float best_gain = -kLeastGain;
    for (int c = kFirstChosenColour; c < kPaletteEntries; ++c) {
        if (c == current || !model.offered[static_cast<std::size_t>(c)]) continue;
        LineChange change{};
        for (int k = 0; k < kCellWidth; ++k)
            if (state.movable[k] && !pixel_set(*state.line.pattern, k))
                change[k] = model.linear[static_cast<std::size_t>(c)] -
                            model.linear[static_cast<std::size_t>(current)];
        const float gain = line_change_gain(model, state.x0, state.y, change);
        if (gain < best_gain) {
            best_gain = gain;
            chosen = c;
            chosen_change = change;
        }
    }
    if (chosen == current) return;
    *state.line.colour = static_cast<std::uint8_t>((*state.line.colour & 0xF0) | chosen);
    change_line(model, state.x0, state.y, chosen_change);
}

// Each pixel in turn switched to the line's other colour, where the estimate promises a
// gain, and kept where the gain is real.
void try_switches(Model& model, LineState& state) {
    const int set = *state.line.colour >> 4;
    const int clear = *state.line.colour & 15;
    if (set == clear) return;
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const int i = state.first + k;
        const int other = state.shown[k] == set ? clear : set;
        LineChange change{};
        change[k] = model.linear[static_cast<std::size_t>(other)] -
                    model.linear[static_cast<std::size_t>(state.shown[k])];
        const float estimate = 2 * dot(change[k], gradient(model, i)) +
                               quadratic(model.self[static_cast<std::size_t>(i)], change[k]);
        if (estimate >= 0) continue;
        const Spread spread = spread_along(model, change, k, k + 1);
        if (change_error<false>(model, state.x0, state.y, spread) >= -kLeastGain) continue;
        *state.line.pattern ^= static_cast<std::uint8_t>(1u << (kCellWidth - 1 - k));
        state.shown[k] = other;
        (void)change_error<true>(model, state.x0, state.y, spread);
    }
}

// Two pixels showing the line's two colours exchange them, the pair the estimate ranks best,
// kept where the gain is real: it moves a dot along the line without changing how many.
void try_swap(Model& model, LineState& state) {
    const int set = *state.line.colour >> 4;
    const int clear = *state.line.colour & 15;
    if (set == clear) return;
    std::array<Rgb, kCellWidth> change{};
    std::array<Rgb, kCellWidth> slope{};
    std::array<float, kCellWidth> alone{};
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const int i = state.first + k;
        const int other = state.shown[k] == set ? clear : set;
        change[k] = model.linear[static_cast<std::size_t>(other)] -
                    model.linear[static_cast<std::size_t>(state.shown[k])];
        slope[k] = gradient(model, i);
        alone[k] = 2 * dot(change[k], slope[k]) +
                   quadratic(model.self[static_cast<std::size_t>(i)], change[k]);
    }
    int best_k = -1;
    int best_l = -1;
    float best = 0;
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k] || state.shown[k] != set) continue;
        for (int l = 0; l < kCellWidth; ++l) {
            if (!state.movable[l] || state.shown[l] != clear) continue;
            const Metric& metric = model.metric[static_cast<std::size_t>(state.first + k)];
            const float estimate =
                alone[k] + alone[l] +
                2 * model.overlap[std::abs(k - l)] * dot(change[k], apply(metric, change[l]));
            if (estimate < best) {
                best = estimate;
                best_k = k;
                best_l = l;
            }
        }
    }
    if (best_k < 0) return;
    LineChange line_change{};
    line_change[best_k] = change[best_k];
    line_change[best_l] = change[best_l];
    const int first = std::min(best_k, best_l);
    const int end = std::max(best_k, best_l) + 1;
    const Spread spread = spread_along(model, line_change, first, end);
    if (change_error<false>(model, state.x0, state.y, spread) >= -kLeastGain) return;
    *state.line.pattern ^= static_cast<std::uint8_t>((1u << (kCellWidth - 1 - best_k)) |
                                                     (1u << (kCellWidth - 1 - best_l)));
    state.shown[best_k] = clear;
    state.shown[best_l] = set;
    (void)change_error<true>(model, state.x0, state.y, spread);
}

}  // namespace

void refine_cell_line(Model& model, ScreenImage& screen, int x0, int y) {
    LineState state{cell_line(screen, model, x0, y), x0, y, at(model, x0, y)};
    bool any_movable = false;
    bool any_transparent = false;
    for (int k = 0; k < kCellWidth; ++k) {
        const std::uint8_t inert = model.inert[static_cast<std::size_t>(state.first + k)];
        state.movable[k] = inert == kMovable;
        any_movable = any_movable || state.movable[k];
        any_transparent = any_transparent || inert == kTransparent;
        state.shown[k] = shown_colour(state.line, k);
    }
    if (!any_movable) return;
    if (any_transparent) {
        try_clear_colours(model, state);
        return;
    }
    for (int k = 0; k < kCellWidth; ++k)
        if (state.movable[k]) state.gradient[k] = gradient(model, state.first + k);
    try_pairs(model, state);
    try_switches(model, state);
    try_swap(model, state);
}

}  // namespace refine_internal
