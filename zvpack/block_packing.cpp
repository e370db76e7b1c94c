// The reference packing, which every other path (the interleaved pair below, the vector
// lanes and rolling lanes of lane_packing.cpp) is tested against, byte for byte
// (QuantiserTest in tests/quantiser_test.cpp): the passes over a block and the diffusion of
// the errors, inlined into one loop per line, since a call per pixel or per block would cost
// more than the work. Sums are taken in 32 bits where the weights allow it, else in 64.
#include "zvpack/block_packing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zvpack/block_steps.h"

namespace {

constexpr std::int64_t kFixedPointOne = std::int64_t{1} << kFixedPointBits;

constexpr DiffusionWeights kDefaultWeights = {28672, 20480, 12288, 4096};

std::int64_t scale_weight(int raw, std::int64_t sum) {
    return raw * kFixedPointOne / sum;
}

// Columns beside the picture read as black.
const std::uint8_t* block_pixels(const PackingJob& job, WorkerCache& cache,
                                 const std::uint8_t* line, int x0) {
    const int first = x0 - job.placement.left_margin;
    if (block_inside_picture(job, x0)) return line + 3 * static_cast<std::size_t>(first);
    for (int k = 0; k < kBlockWidth; ++k) {
        const int column = first + k;
        const bool inside = column >= 0 && column < job.width;
        for (int byte = 0; byte < 3; ++byte) {
            cache.edge_block[3 * k + byte] =
                inside ? line[3 * static_cast<std::size_t>(column) + byte] : 0;
        }
    }
    return cache.edge_block.data();
}

// Every product and partial sum of a diffusion is an integer of magnitude at most the sum
// of the absolute weights times 192, the largest damped error. Where that stays within
// 2^24, the sums fit 32 bits and the spread added to a channel lies within -256..256.
// |a - s| + |b + s| is convex in the shift s, so over the shifts 0..m it is largest at 0 or
// at m.
constexpr std::int64_t kSmallSumLimit = std::int64_t{1} << 24;

constexpr std::int64_t kLargestDampedError = 192;

}  // namespace

bool sums_stay_small(const DiffusionWeights& weights, std::uint32_t noise) {
    const std::int64_t straight = kNoiseMask * noise / kStraightNoiseDivisor;
    const std::int64_t diagonal = kNoiseMask * noise / kDiagonalNoiseDivisor;
    const auto pair_total = [](std::int64_t minus, std::int64_t plus, std::int64_t shift) {
        return std::max(std::abs(minus) + std::abs(plus),
                        std::abs(minus - shift) + std::abs(plus + shift));
    };
    const std::int64_t total =
        pair_total(weights.left_weight, weights.up_weight, straight) +
        pair_total(weights.up_right_weight, weights.up_left_weight, diagonal);
    return total * kLargestDampedError <= kSmallSumLimit;
}

namespace {

// A channel plus a small spread lies within -256..511; entry v + 256 holds it limited to
// 0..255.
constexpr int kSmallestSpread = -256;

using ClampTable = std::array<std::uint8_t, 256 - 2 * kSmallestSpread>;

constexpr ClampTable build_clamp_table() {
    ClampTable table{};
    for (int v = kSmallestSpread; v < 256 - kSmallestSpread; ++v)
        table[v - kSmallestSpread] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    return table;
}

constexpr ClampTable kClampedChannels = build_clamp_table();

// Only the left neighbour's error waits for the pixel before; the other three terms are
// summed apart from it, so that the chain from pixel to pixel stays short. Weights from
// extreme raw values reach 2^47, so in 64 bits the sums stay below 2^57. The shift right
// rounds toward minus infinity.
template <typename Sum>
inline std::int32_t diffuse_channel(std::int32_t value, Sum upper_sum, Sum left,
                                    std::int32_t left_error) {
    const Sum spread = (upper_sum + left * left_error) >> kFixedPointBits;
    if constexpr (sizeof(Sum) == sizeof(std::int32_t)) {
        return kClampedChannels[value + spread - kSmallestSpread];
    } else {
        return static_cast<std::int32_t>(std::clamp<Sum>(value + spread, 0, 255));
    }
}

// The diffusion rule: each channel takes the weighted errors of the left, upper-left, upper
// and upper-right neighbours, the weights shifted by the pixel's noise, and is limited to
// 0..255; the error it passes on is damped by damp_error. The interleaved pair below calls
// this one; the vector lanes have their own form of it, diffuse_lanes and damp_error_lanes
// in lane_kernel.inc. QuantiserTest.TheNumberOfThreadsNeverShows (tests/quantiser_test.cpp)
// ties them together: every path, lanes of four and eight, rolling lanes and the pair, must
// give the bytes of this one packing every line alone; tests/golden_outputs.txt pins all.
//
// above points at the previous line's entry x: the upper-left neighbour, then the upper
// and the upper-right ones. Inlined into both passes: a call per pixel would cost more
// than the work.
template <typename Sum>
[[gnu::always_inline]] inline Colour diffuse(const Colour& colour, const Colour& left_error,
                                             const Colour* above, const BaseWeights<Sum>& weights,
                                             NoiseShifts shifts) {
    const Sum left = weights.left - shifts.straight;
    const Sum up = weights.up + shifts.straight;
    const Sum up_left = weights.up_left + shifts.diagonal;
    const Sum up_right = weights.up_right - shifts.diagonal;
    const auto upper_sum = [&](std::int32_t Colour::*channel) {
        return up_left * (above[0].*channel) + up * (above[1].*channel) +
               up_right * (above[2].*channel);
    };
    return {diffuse_channel<Sum>(colour.red, upper_sum(&Colour::red), left, left_error.red),
            diffuse_channel<Sum>(colour.green, upper_sum(&Colour::green), left, left_error.green),
            diffuse_channel<Sum>(colour.blue, upper_sum(&Colour::blue), left, left_error.blue)};
}

// Errors of clamped colours lie within -255..255; entry e + 255 holds the damped error:
// beyond -32..32 three quarters, rounded toward minus infinity. A table, because the choice
// follows the picture and cannot be predicted.
constexpr int kLargestError = 255;

using DampingTable = std::array<std::int32_t, 2 * kLargestError + 1>;

constexpr DampingTable build_damping_table() {
    DampingTable table{};
    for (int e = -kLargestError; e <= kLargestError; ++e) {
        const bool damped = e < -kUndampedError || e > kUndampedError;
        table[e + kLargestError] = damped ? (3 * e) >> 2 : e;
    }
    return table;
}

constexpr DampingTable kDampedErrors = build_damping_table();

inline std::int32_t damp_error(std::int32_t error) {
    return kDampedErrors[error + kLargestError];
}

inline Colour colour_error(const Colour& colour, const Colour& chosen) {
    return {damp_error(colour.red - chosen.red), damp_error(colour.green - chosen.green),
            damp_error(colour.blue - chosen.blue)};
}

// One pixel of a diffusing first pass: its nearest colour, with left_error, the error of
// the pixel before, replaced by its own.
template <typename Sum>
[[gnu::always_inline]] inline int first_pass_pixel(const PackingJob& job, WorkerCache& cache,
                                                   const BaseWeights<Sum>& weights,
                                                   const Colour& pixel, const Colour* above,
                                                   NoiseShifts shifts, Colour& left_error) {
    const Colour colour = diffuse(pixel, left_error, above, weights, shifts);
    const int nearest = nearest_in_grid(job.cell_bounds, job.relative, cache.nearest, colour);
    left_error = colour_error(colour, job.colours[nearest]);
    return nearest;
}

// One pixel of a diffusing second pass: 1 where it takes colour A, with left_error replaced
// by its own error.
template <typename Sum>
[[gnu::always_inline]] inline unsigned pattern_pixel(const BaseWeights<Sum>& weights,
                                                     const PairSplit& pair, const Colour& pixel,
                                                     const Colour* above, NoiseShifts shifts,
                                                     Colour& left_error) {
    const Colour colour = diffuse(pixel, left_error, above, weights, shifts);
    const unsigned takes_a = relative_distance(pair.split, colour) < 0 ? 1 : 0;
    // Indexed rather than chosen by a condition: the choice follows the picture and would
    // defeat branch prediction.
    left_error = colour_error(colour, pair.chosen[takes_a]);
    return takes_a;
}

// The error of each pixel goes on to the next in a local as well as into the row. With
// Masked, the transparent pixels of the mask draw their noise but neither take nor pass on
// error: their error is 0, and their colour is not looked up.
template <typename Sum, bool Masked = false>
void diffused_first_pass(const PackingJob& job, LineWork& work, const std::uint8_t* pixels, int x0,
                         FirstPassColours& colours, unsigned transparent = 0) {
    const BaseWeights<Sum> weights = base_weights<Sum>(job.weights);
    ErrorRow& current = work.current;
    const ErrorRow& previous = work.previous;
    Colour left_error = current[x0];
    NoiseState noise = work.noise;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int x = x0 + k;
        const NoiseShifts shifts = draw_noise_shifts(noise, job.noise);
        if (Masked && is_transparent(transparent, k)) {
            colours[k] = 0;
            left_error = {};
            if (!second_pass_diffuses(job.dither)) current[x + 1] = left_error;
            continue;
        }
        colours[k] = first_pass_pixel<Sum>(job, work.cache, weights, pixel_colour(pixels, k),
                                           &previous[x], shifts, left_error);
        // A second pass that diffuses replaces these errors before anything else reads them.
        if (!second_pass_diffuses(job.dither)) current[x + 1] = left_error;
    }
    work.noise = noise;
}

// Pixels are taken from the left, so the first pixel ends in bit 7. With Masked, the
// transparent pixels of the mask draw their noise, store error 0 and pass none on.
template <typename Sum, bool Masked = false>
std::uint8_t diffused_pattern(const PackingJob& job, LineWork& work, const std::uint8_t* pixels,
                              int x0, ColourPair pair, unsigned transparent = 0) {
    const BaseWeights<Sum> weights = base_weights<Sum>(job.weights);
    const PairSplit split = pair_split(job, pair);
    ErrorRow& current = work.current;
    const ErrorRow& previous = work.previous;
    Colour left_error = current[x0];
    NoiseState noise = work.noise;
    unsigned pattern = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int x = x0 + k;
        const NoiseShifts shifts = draw_noise_shifts(noise, job.noise);
        if (Masked && is_transparent(transparent, k)) {
            pattern <<= 1;
            left_error = {};
            current[x + 1] = left_error;
            continue;
        }
        pattern = pattern << 1 | pattern_pixel<Sum>(weights, split, pixel_colour(pixels, k),
                                                    &previous[x], shifts, left_error);
        current[x + 1] = left_error;
    }
    work.noise = noise;
    return static_cast<std::uint8_t>(pattern);
}

// The colour of 1..15 nearest to the first-pass colours of the opaque pixels in sum; the
// lowest number wins ties, so a block without opaque pixels gets 1.
int colour_for_opaque_pixels(const PaletteDistanceMatrix& matrix, const FirstPassColours& colours,
                             unsigned transparent) {
    int best = 1;
    std::int64_t best_sum = INT64_MAX;
    for (int candidate = 1; candidate < kPaletteEntries; ++candidate) {
        std::int64_t sum = 0;
        for (int k = 0; k < kBlockWidth; ++k) {
            if (!is_transparent(transparent, k)) sum += matrix[colours[k]][candidate];
        }
        if (sum < best_sum) {
            best = candidate;
            best_sum = sum;
        }
    }
    return best;
}

// Transparent pixels show colour 0 in the high nibble (pattern bits 1), the opaque ones one
// colour in the low nibble (bits 0).
template <typename Sum>
void pack_transparent_block(const PackingJob& job, LineWork& work, const std::uint8_t* pixels,
                            int x0, unsigned transparent) {
    FirstPassColours colours;
    if (first_pass_diffuses(job.dither)) {
        diffused_first_pass<Sum, true>(job, work, pixels, x0, colours, transparent);
    } else {
        plain_first_pass(job, work.cache, pixels, colours);
    }
    const int colour = colour_for_opaque_pixels(job.matrix, colours, transparent);
    // The pair (colour, colour) shows colour in every opaque pixel, with its error.
    if (second_pass_diffuses(job.dither))
        diffused_pattern<Sum, true>(job, work, pixels, x0, {colour, colour}, transparent);
    const auto block = static_cast<std::size_t>(x0 / kBlockWidth);
    work.colour_bytes[block] = static_cast<std::uint8_t>(colour);
    work.pattern_bytes[block] = static_cast<std::uint8_t>(transparent);
}

}  // namespace

template <typename Sum>
void pack_block(const PackingJob& job, LineWork& work, const std::uint8_t* line,
                const std::uint8_t* alpha_line, int x0) {
    const std::uint8_t* pixels = block_pixels(job, work.cache, line, x0);
    if (alpha_line != nullptr) {
        const unsigned transparent = transparency_mask(job, alpha_line, x0);
        if (transparent != 0) {
            pack_transparent_block<Sum>(job, work, pixels, x0, transparent);
            return;
        }
    }
    FirstPassColours colours;
    if (first_pass_diffuses(job.dither)) {
        diffused_first_pass<Sum>(job, work, pixels, x0, colours);
    } else {
        plain_first_pass(job, work.cache, pixels, colours);
    }
    const ColourPair pair = choose_pair(job.pair_table, work.cache.pair_cache, colours);
    work.colour_bytes[static_cast<std::size_t>(x0 / kBlockWidth)] =
        static_cast<std::uint8_t>(pair.a * 16 + pair.b);
    const std::uint8_t pattern = second_pass_diffuses(job.dither)
                                     ? diffused_pattern<Sum>(job, work, pixels, x0, pair)
                                     : plain_pattern(job, colours, pair);
    work.pattern_bytes[static_cast<std::size_t>(x0 / kBlockWidth)] = pattern;
}

LineWork line_work(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index) {
    return {
        cache,
        line_errors(wavefront, index),
        errors_above(wavefront, index),
        advance_noise(job.first_line_noise, job.draws_per_line * static_cast<std::uint64_t>(index)),
        {},
        {}};
}

// Where diffusion needs them, the errors of the line above up to one column beyond the
// block starting at x0.
void wait_for_line_above(const PackingJob& job, Wavefront& wavefront, int index, int x0) {
    if (index == 0 || !some_pass_diffuses(job.dither)) return;
    const int needed = std::min(x0 + kBlocksAhead * kBlockWidth, job.blocks_end);
    wait_for_count(line_progress(wavefront, index_above(index)).count,
                   progress_count(index - 1, needed));
}

// Within a tile the cell lines of one area line lie 8 bytes apart, so two offsets serve
// the whole line.
void store_line(const PackingJob& job, const LineWork& work, int index) {
    const int y = job.placement.top_margin + index;
    const int left_tile = cell_line_offset(0, y);
    const int right_tile = cell_line_offset(kTileWidth, y) - kTileWidth;
    ScreenImage& screen = *job.screen;
    for (int x0 = job.first_block; x0 < job.blocks_end; x0 += kBlockWidth) {
        const int offset = (x0 < kTileWidth ? left_tile : right_tile) + x0;
        const auto block = static_cast<std::size_t>(x0 / kBlockWidth);
        screen[static_cast<std::size_t>(offset)] = work.colour_bytes[block];
        screen[static_cast<std::size_t>(offset + kPlaneBytes)] = work.pattern_bytes[block];
    }
}

template void pack_block<std::int32_t>(const PackingJob&, LineWork&, const std::uint8_t*,
                                       const std::uint8_t*, int);
template void pack_block<std::int64_t>(const PackingJob&, LineWork&, const std::uint8_t*,
                                       const std::uint8_t*, int);

namespace {

// Blocks run from the one holding the picture's first column up to the last that starts
// inside both the picture and the area.
template <typename Sum>
void pack_summed_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index) {
    LineWork work = line_work(job, wavefront, cache, index);
    const std::uint8_t* line = picture_line(job, index);
    const std::uint8_t* alpha = alpha_line(job, index);
    LineProgress& own = line_progress(wavefront, index);
    for (int x0 = job.first_block; x0 < job.blocks_end; x0 += kBlockWidth) {
        wait_for_line_above(job, wavefront, index, x0);
        pack_block<Sum>(job, work, line, alpha, x0);
        publish_progress(own, progress_count(index, x0 + kBlockWidth));
    }
    store_line(job, work, index);
}

// ---- The interleaved pair ----------------------------------------------------------------
// Where the lanes do not serve (64-bit sums, builds without vectors), a worker packs two
// lines interleaved in one loop over the pixels of both, the second two blocks behind the
// first, so that the processor overlaps their chains (see lane_packing.cpp for the groups).

template <int kLanes>
struct LaneChains {
    std::array<Colour, kLanes> left_error;
    std::array<NoiseState, kLanes> noise;
};

template <int kLanes>
LaneChains<kLanes> start_chains(const BlockGroup<kLanes>& group) {
    LaneChains<kLanes> chains;
    for (int lane = 0; lane < kLanes; ++lane) {
        chains.left_error[lane] = group.work[lane]->current[group.x0[lane]];
        chains.noise[lane] = group.work[lane]->noise;
    }
    return chains;
}

template <int kLanes>
void finish_chains(const BlockGroup<kLanes>& group, const LaneChains<kLanes>& chains) {
    for (int lane = 0; lane < kLanes; ++lane)
        group.work[lane]->noise = chains.noise[lane];
}

// Runs step(lane, k, x, shifts) for the pixels k of the group's blocks, every lane at
// each k in turn, each lane drawing its own line's noise.
template <int kLanes, typename Step>
[[gnu::always_inline]] inline void for_each_lane_pixel(const PackingJob& job,
                                                       const BlockGroup<kLanes>& group,
                                                       LaneChains<kLanes>& chains, Step step) {
    for (int k = 0; k < kBlockWidth; ++k) {
        // Unrolled, so that each lane's chain stays in registers of its own.
#pragma GCC unroll 4
        for (int lane = 0; lane < kLanes; ++lane) {
            const NoiseShifts shifts = draw_noise_shifts(chains.noise[lane], job.noise);
            step(lane, k, group.x0[lane] + k, shifts);
        }
    }
}

template <typename Sum, int kLanes>
void interleaved_first_pass(const PackingJob& job, const BlockGroup<kLanes>& group,
                            std::array<FirstPassColours, kLanes>& colours) {
    const BaseWeights<Sum> weights = base_weights<Sum>(job.weights);
    LaneChains<kLanes> chains = start_chains(group);
    for_each_lane_pixel(job, group, chains, [&](int lane, int k, int x, NoiseShifts shifts) {
        LineWork& work = *group.work[lane];
        colours[lane][k] =
            first_pass_pixel<Sum>(job, work.cache, weights, pixel_colour(group.pixels[lane], k),
                                  &work.previous[x], shifts, chains.left_error[lane]);
        if (!second_pass_diffuses(job.dither)) work.current[x + 1] = chains.left_error[lane];
    });
    finish_chains(group, chains);
}

template <typename Sum, int kLanes>
void interleaved_patterns(const PackingJob& job, const BlockGroup<kLanes>& group,
                          const std::array<ColourPair, kLanes>& pairs,
                          std::array<unsigned, kLanes>& patterns) {
    const BaseWeights<Sum> weights = base_weights<Sum>(job.weights);
    std::array<PairSplit, kLanes> splits;
    for (int lane = 0; lane < kLanes; ++lane) {
        splits[lane] = pair_split(job, pairs[lane]);
        patterns[lane] = 0;
    }
    LaneChains<kLanes> chains = start_chains(group);
    for_each_lane_pixel(job, group, chains, [&](int lane, int k, int x, NoiseShifts shifts) {
        LineWork& work = *group.work[lane];
        patterns[lane] =
            patterns[lane] << 1 |
            pattern_pixel<Sum>(weights, splits[lane], pixel_colour(group.pixels[lane], k),
                               &work.previous[x], shifts, chains.left_error[lane]);
        work.current[x + 1] = chains.left_error[lane];
    });
    finish_chains(group, chains);
}

}  // namespace

template <typename Sum, int kLanes>
void pack_block_group(const PackingJob& job, const BlockGroup<kLanes>& group) {
    pack_group_blocks<kLanes>(
        job, group,
        [&](std::array<FirstPassColours, kLanes>& colours) {
            interleaved_first_pass<Sum, kLanes>(job, group, colours);
        },
        [&](const std::array<ColourPair, kLanes>& pairs, std::array<unsigned, kLanes>& patterns) {
            interleaved_patterns<Sum, kLanes>(job, group, pairs, patterns);
        });
}

template void pack_block_group<std::int32_t, kInterleavedLines>(
    const PackingJob&, const BlockGroup<kInterleavedLines>&);
template void pack_block_group<std::int64_t, kInterleavedLines>(
    const PackingJob&, const BlockGroup<kInterleavedLines>&);

std::uint64_t draws_per_block(int dither) {
    const int diffusing_passes =
        (first_pass_diffuses(dither) ? 1 : 0) + (second_pass_diffuses(dither) ? 1 : 0);
    return static_cast<std::uint64_t>(kNoiseDrawsPerPixel * kBlockWidth * diffusing_passes);
}

void pack_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index) {
    if (job.small_sums) {
        pack_summed_line<std::int32_t>(job, wavefront, cache, index);
    } else {
        pack_summed_line<std::int64_t>(job, wavefront, cache, index);
    }
}

// The sum and the quotients are taken in 64 bits, so no raw weights overflow.
DiffusionWeights normalise_weights(const std::array<int, 4>& raw) {
    const std::int64_t sum = std::int64_t{raw[0]} + raw[1] + raw[2] + raw[3];
    if (sum == 0) return kDefaultWeights;
    return {scale_weight(raw[0], sum), scale_weight(raw[1], sum), scale_weight(raw[2], sum),
            scale_weight(raw[3], sum)};
}
