// The passes over a block and the diffusion of the errors, inlined into one loop per line:
// a call per pixel or per block would cost more than the work. Sums are taken in 32 bits
// where the weights allow it, else in 64.
#include "zvpack/block_packing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "zvpack/lane_arithmetic.h"
#include "zvpack/lane_seeds.h"

namespace {

constexpr std::int32_t kUndampedError = 32;

constexpr int kFixedPointBits = 16;

constexpr std::int64_t kFixedPointOne = std::int64_t{1} << kFixedPointBits;

constexpr DiffusionWeights kDefaultWeights = {28672, 20480, 12288, 4096};

std::int64_t scale_weight(int raw, std::int64_t sum) {
    return raw * kFixedPointOne / sum;
}

// What a worker uses while it packs one line. The line's screen bytes are gathered here
// and stored together at the end: the lines below share their cache lines and are being
// packed at the same time.
constexpr int kAreaBlocks = kAreaWidth / kBlockWidth;

struct LineWork {
    WorkerCache& cache;
    ErrorRow& current;
    const ErrorRow& previous;
    NoiseState noise;
    std::array<std::uint8_t, kAreaBlocks> colour_bytes;
    std::array<std::uint8_t, kAreaBlocks> pattern_bytes;
};

// Whether the block starting at area column x0 lies wholly inside the picture.
bool block_inside_picture(const PackingJob& job, int x0) {
    const int first = x0 - job.placement.left_margin;
    return first >= 0 && first + kBlockWidth <= job.width;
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

inline Colour pixel_colour(const std::uint8_t* pixels, int k) {
    return {pixels[3 * k + 2], pixels[3 * k + 1], pixels[3 * k]};
}

// The diffusion weights as Sum, the integer type of the sums: 64 bits for any weights, or
// 32 bits where the sums are known to stay small (see sums_stay_small).
template <typename Sum>
struct BaseWeights {
    Sum left;
    Sum up;
    Sum up_right;
    Sum up_left;
};

template <typename Sum>
BaseWeights<Sum> base_weights(const DiffusionWeights& weights) {
    return {static_cast<Sum>(weights.left_weight), static_cast<Sum>(weights.up_weight),
            static_cast<Sum>(weights.up_right_weight), static_cast<Sum>(weights.up_left_weight)};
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

// The colours of a pair, B first, and the form that is below 0 where a colour is nearer to
// A than to B; ties go to B. The colours are copies, so that a pixel's error waits for one
// load, not two.
struct PairSplit {
    RelativeDistance split;
    std::array<Colour, 2> chosen;
};

PairSplit pair_split(const PackingJob& job, ColourPair pair) {
    return {difference(job.relative[pair.a], job.relative[pair.b]),
            {job.colours[pair.b], job.colours[pair.a]}};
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

void plain_first_pass(const PackingJob& job, WorkerCache& cache, const std::uint8_t* pixels,
                      FirstPassColours& colours) {
    for (int k = 0; k < kBlockWidth; ++k)
        colours[k] =
            nearest_in_grid(job.cell_bounds, job.relative, cache.nearest, pixel_colour(pixels, k));
}

// Bit 7 - k of a block's transparency mask is set when pixel k is transparent.
inline bool is_transparent(unsigned transparent, int k) {
    return ((transparent >> (kBlockWidth - 1 - k)) & 1) != 0;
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

std::uint8_t plain_pattern(const PackingJob& job, const FirstPassColours& colours,
                           ColourPair pair) {
    unsigned pattern = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const auto& distances = job.matrix[colours[k]];
        pattern = pattern << 1 | (distances[pair.a] < distances[pair.b] ? 1u : 0u);
    }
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

// The block's transparency mask: pixels of the picture whose alpha is below half. Columns
// beside the picture are opaque.
unsigned transparency_mask(const PackingJob& job, const std::uint8_t* alpha_line, int x0) {
    unsigned mask = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int column = x0 - job.placement.left_margin + k;
        const bool inside = column >= 0 && column < job.width;
        const bool transparent = inside && alpha_line[column] < kOpaqueAlpha;
        mask = mask << 1 | (transparent ? 1u : 0u);
    }
    return mask;
}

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
        line_errors(wavefront, index_above(index)),
        advance_noise(job.first_line_noise, job.draws_per_line * static_cast<std::uint64_t>(index)),
        {},
        {}};
}

const std::uint8_t* picture_line(const PackingJob& job, int index) {
    return job.image + 3 * static_cast<std::size_t>(index) * static_cast<std::size_t>(job.width);
}

const std::uint8_t* alpha_line(const PackingJob& job, int index) {
    if (job.alpha == nullptr) return nullptr;
    return job.alpha + static_cast<std::size_t>(index) * static_cast<std::size_t>(job.width);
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

// ---- Interleaved packing -----------------------------------------------------------------
// Within a line every pixel waits for the error of the pixel before it: a chain of
// dependent steps that leaves most of the processor idle. A line waits for the one above
// only two blocks ahead of it, so one worker packs a group of consecutive lines, each two
// blocks behind the one above, in one loop over the pixels of all of them, and the
// processor overlaps their chains. Every line gets exactly the bytes pack_summed_line gives it,
// which stays the definition: blocks beside the picture or with transparent pixels go
// through pack_block, and so do the blocks at the ends where the group's lines do not
// overlap, except in the lanes. In a group of kLaneLines lines, which has 32-bit sums, the
// steps where every line that has a block has such a block go through the lanes of vectors
// (see "Packing in vector lanes"), the lanes without one on a placeholder line.

template <int kLanes>
struct BlockGroup {
    std::array<LineWork*, kLanes> work;
    std::array<const std::uint8_t*, kLanes> pixels;
    std::array<int, kLanes> x0;
};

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

// The steps of a group's blocks, with the diffusing passes given: interleaved scalar lines
// here, vector lanes below. A pass that does not diffuse is the same for both.
template <int kLanes, typename FirstPass, typename Patterns>
[[gnu::always_inline]] inline void pack_group_blocks(const PackingJob& job,
                                                     const BlockGroup<kLanes>& group,
                                                     FirstPass diffused_first_pass,
                                                     Patterns diffused_patterns) {
    std::array<FirstPassColours, kLanes> colours;
    if (first_pass_diffuses(job.dither)) {
        diffused_first_pass(colours);
    } else {
        for (int lane = 0; lane < kLanes; ++lane)
            plain_first_pass(job, group.work[lane]->cache, group.pixels[lane], colours[lane]);
    }
    std::array<ColourPair, kLanes> pairs;
    for (int lane = 0; lane < kLanes; ++lane) {
        LineWork& work = *group.work[lane];
        pairs[lane] = choose_pair(job.pair_table, work.cache.pair_cache, colours[lane]);
        work.colour_bytes[static_cast<std::size_t>(group.x0[lane] / kBlockWidth)] =
            static_cast<std::uint8_t>(pairs[lane].a * 16 + pairs[lane].b);
    }
    std::array<unsigned, kLanes> patterns;
    if (second_pass_diffuses(job.dither)) {
        diffused_patterns(pairs, patterns);
    } else {
        for (int lane = 0; lane < kLanes; ++lane)
            patterns[lane] = plain_pattern(job, colours[lane], pairs[lane]);
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        group.work[lane]->pattern_bytes[static_cast<std::size_t>(group.x0[lane] / kBlockWidth)] =
            static_cast<std::uint8_t>(patterns[lane]);
    }
}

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

// ---- Packing in vector lanes -------------------------------------------------------------
// With 32-bit sums, the lines of a group take the same step at once in the lanes of vector
// registers: a vector a channel, a lane a line. One vector operation then does the work of
// four scalar ones, and the four chains from pixel to pixel become one. Everything a block
// step reads that does not wait for the pixel before (the pixels, the errors of the lines
// above, the noise) is gathered into lanes before the chain starts, and the errors it
// writes are spread back to the rows after it. The nearest colours are searched for in the
// lanes too (see lane_first_pass).
//
// Why floats give exactly the integer results: the weights with their noise shifts and the
// errors are integers below 2^24, and sums_stay_small guarantees that every product of a
// weight and an error, and every partial sum of a diffusion, is an integer of magnitude at
// most 2^24; every such integer is a float. So every product and sum in
// floats is exact, in any order and whether or not a multiply and an add are fused; the
// conversion of the integral sum back to 32 bits is exact too, and the shift right rounds
// toward minus infinity as the scalar form does. The second pass compares two exact parts
// of the relative distance instead of taking their difference: with the forms of colour.cpp
// the pair's terms are within 60 x 255, 118 x 255 and 22 x 255 and its constant within
// 100 x 255 x 255, so constant - red x r lies within 10404000 and green x g + blue x b
// within 9103500, both below 2^24, while their difference may not be.
constexpr int kVectorLanes = kLaneLines;

struct LaneColour {
    LaneInts red;
    LaneInts green;
    LaneInts blue;
};

struct LaneFloatColour {
    LaneFloats red;
    LaneFloats green;
    LaneFloats blue;
};

using LaneValues = std::array<std::int32_t, kVectorLanes>;

inline LaneInts lane_ints(const LaneValues& values) {
    return LaneInts{values[0], values[1], values[2], values[3]};
}

// A colour a lane, into lanes.
struct LaneColourValues {
    LaneValues red;
    LaneValues green;
    LaneValues blue;
};

inline void set_lane(LaneColourValues& values, int lane, const Colour& colour) {
    values.red[lane] = colour.red;
    values.green[lane] = colour.green;
    values.blue[lane] = colour.blue;
}

inline LaneColour lane_colour(const LaneColourValues& values) {
    return {lane_ints(values.red), lane_ints(values.green), lane_ints(values.blue)};
}

inline LaneFloats lane_floats(LaneInts values) {
    return __builtin_convertvector(values, LaneFloats);
}

inline LaneFloatColour lane_floats(const LaneColour& colour) {
    return {lane_floats(colour.red), lane_floats(colour.green), lane_floats(colour.blue)};
}

// As damp_error: beyond -32..32 three quarters, rounded toward minus infinity, which for
// an integer e is e + floor(-e / 4).
inline LaneInts damp_error_lanes(LaneInts error) {
    const LaneInts beyond = (error > kUndampedError) | (error < -kUndampedError);
    return error + (beyond & (-error >> 2));
}

inline LaneColour damped_error_lanes(const LaneColour& colour, const LaneColour& chosen) {
    return {damp_error_lanes(colour.red - chosen.red),
            damp_error_lanes(colour.green - chosen.green),
            damp_error_lanes(colour.blue - chosen.blue)};
}

// What a block step reads that does not wait for the chain, beside the noise: the pixels,
// and entries x0 .. x0 + 9 of the rows above (entry x0 + k holds the upper-left neighbour
// of pixel k).
struct LaneBlockInputs {
    std::array<LaneColour, kBlockWidth> pixels;
    std::array<LaneFloatColour, kBlockWidth + 2> above;
};

struct LaneWeights {
    std::array<LaneFloats, kBlockWidth> left;
    std::array<LaneFloats, kBlockWidth> up;
    std::array<LaneFloats, kBlockWidth> up_right;
    std::array<LaneFloats, kBlockWidth> up_left;
};

// Rows of errors, and pixels, are turned about in registers: lane l of vector i becomes
// lane i of vector l. Element by element through memory, four narrow stores and one wide
// load for every vector would cost several times as much.
using LaneBytes = std::uint8_t __attribute__((vector_size(16)));
using LaneHalfWords = std::uint16_t __attribute__((vector_size(16)));
using LaneQuad = std::array<LaneInts, kVectorLanes>;

inline LaneQuad turned_about(const LaneQuad& v) {
    const LaneInts low01 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
    const LaneInts high01 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const LaneInts low23 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const LaneInts high23 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    return {__builtin_shufflevector(low01, low23, 0, 1, 4, 5),
            __builtin_shufflevector(low01, low23, 2, 3, 6, 7),
            __builtin_shufflevector(high01, high23, 0, 1, 4, 5),
            __builtin_shufflevector(high01, high23, 2, 3, 6, 7)};
}

static_assert(sizeof(Colour) == 3 * sizeof(std::int32_t), "a row of colours is a row of ints");
constexpr int kAboveInts = 3 * (kBlockWidth + 2);
constexpr int kBlockInts = 3 * kBlockWidth;
// The ints of the rows above in whole vectors; the last two are 0.
constexpr int kAboveVectorInts = (kAboveInts + kVectorLanes - 1) / kVectorLanes * kVectorLanes;

// A row of colours as the bytes of its ints.
inline const unsigned char* row_bytes(const Colour* row) {
    return reinterpret_cast<const unsigned char*>(row);
}

inline unsigned char* row_bytes(Colour* row) {
    return reinterpret_cast<unsigned char*>(row);
}

// Ints first .. first + 3 of every lane's entries in the rows above, in lanes; the last
// vector of a block's entries takes two ints and leaves the rest 0.
template <std::size_t kBytes = sizeof(LaneInts)>
inline LaneQuad above_quad(const std::array<const unsigned char*, kVectorLanes>& rows, int first) {
    LaneQuad quad{};
    for (int lane = 0; lane < kVectorLanes; ++lane)
        std::memcpy(&quad[lane], rows[lane] + sizeof(std::int32_t) * first, kBytes);
    return turned_about(quad);
}

// Entries x0 .. x0 + 9 of the rows above as 30 vectors of ints, int n of every lane's
// entries in vector n.
std::array<LaneInts, kAboveVectorInts> above_ints(const BlockGroup<kVectorLanes>& group) {
    constexpr int kWholeVectors = kAboveInts / kVectorLanes;
    constexpr int kLastInts = kAboveInts - kVectorLanes * kWholeVectors;
    std::array<const unsigned char*, kVectorLanes> rows;
    for (int lane = 0; lane < kVectorLanes; ++lane)
        rows[lane] = row_bytes(&group.work[lane]->previous[group.x0[lane]]);
    std::array<LaneInts, kAboveVectorInts> ints;
    for (int first = 0; first < kVectorLanes * kWholeVectors; first += kVectorLanes) {
        const LaneQuad turned = above_quad(rows, first);
        std::copy(turned.begin(), turned.end(), ints.begin() + first);
    }
    const LaneQuad last =
        above_quad<sizeof(std::int32_t) * kLastInts>(rows, kVectorLanes * kWholeVectors);
    std::copy(last.begin(), last.end(), ints.begin() + kVectorLanes * kWholeVectors);
    return ints;
}

inline LaneBytes interleaved_bytes(LaneBytes a, LaneBytes b, bool high) {
    return high ? __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14,
                                          30, 15, 31)
                : __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7,
                                          23);
}

inline LaneHalfWords interleaved_half_words(LaneHalfWords a, LaneHalfWords b, bool high) {
    return high ? __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15)
                : __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}

// The 24 bytes of the lanes' blocks as 24 vectors of ints, byte n of every lane in vector n:
// bytes of lanes interleaved in pairs, then pairs of lanes, then widened with zeros.
std::array<LaneInts, kBlockInts> pixel_ints(const BlockGroup<kVectorLanes>& group) {
    std::array<LaneBytes, kVectorLanes> low;
    std::array<LaneBytes, kVectorLanes> high{};
    for (int lane = 0; lane < kVectorLanes; ++lane) {
        std::memcpy(&low[lane], group.pixels[lane], sizeof(LaneBytes));
        std::memcpy(&high[lane], group.pixels[lane] + sizeof(LaneBytes),
                    kBlockInts - sizeof(LaneBytes));
    }
    const auto pairs = [&](int first, int quarter) {
        return reinterpret_cast<LaneHalfWords>(
            quarter < 2 ? interleaved_bytes(low[first], low[first + 1], quarter == 1)
                        : interleaved_bytes(high[first], high[first + 1], false));
    };
    const LaneBytes no_bytes{};
    const LaneHalfWords no_half_words{};
    std::array<LaneInts, kBlockInts> ints;
    for (int quarter = 0; quarter < 3; ++quarter) {
        for (int half = 0; half < 2; ++half) {
            // Bytes 4m .. 4m + 3 of every lane, m = 2 quarter + half.
            const auto four = reinterpret_cast<LaneBytes>(
                interleaved_half_words(pairs(0, quarter), pairs(2, quarter), half == 1));
            for (int part = 0; part < 2; ++part) {
                const auto words =
                    reinterpret_cast<LaneHalfWords>(interleaved_bytes(four, no_bytes, part == 1));
                const int n = 8 * quarter + 4 * half + 2 * part;
                ints[n] =
                    reinterpret_cast<LaneInts>(interleaved_half_words(words, no_half_words, false));
                ints[n + 1] =
                    reinterpret_cast<LaneInts>(interleaved_half_words(words, no_half_words, true));
            }
        }
    }
    return ints;
}

LaneBlockInputs gather_lane_inputs(const BlockGroup<kVectorLanes>& group) {
    const std::array<LaneInts, kBlockInts> pixels = pixel_ints(group);
    const std::array<LaneInts, kAboveVectorInts> above = above_ints(group);
    LaneBlockInputs inputs;
    for (int k = 0; k < kBlockWidth; ++k)  // blue first
        inputs.pixels[k] = {pixels[3 * k + 2], pixels[3 * k + 1], pixels[3 * k]};
    for (int j = 0; j < kBlockWidth + 2; ++j)
        inputs.above[j] = lane_floats(LaneColour{above[3 * j], above[3 * j + 1], above[3 * j + 2]});
    return inputs;
}

// The noise generator in lanes (see lane_seeds.h): the diagonal draws take the odd jumps
// from the four lines' states at the start of the pass, the straight draws the even ones,
// each chain of products two steps a pixel. Each whole state takes the pass's draws in one
// jump at the end.
constexpr int kPassDraws = kNoiseDrawsPerPixel * kBlockWidth;

constexpr NoiseJump kPassNoiseJump = noise_jump(kPassDraws);

constexpr std::uint64_t kPixelNoiseMultiplier = noise_jump(kNoiseDrawsPerPixel).multiplier;

// Entry j takes a state to the one after draw j of the pass.
constexpr std::array<NoiseJump, kPassDraws> build_draw_jumps() {
    std::array<NoiseJump, kPassDraws> jumps{};
    for (int draw = 0; draw < kPassDraws; ++draw)
        jumps[draw] = noise_jump(draw + 1);
    return jumps;
}

constexpr std::array<NoiseJump, kPassDraws> kDrawJumps = build_draw_jumps();

LaneProducts group_states(const BlockGroup<kVectorLanes>& group) {
    return lane_products(group.work[0]->noise.seed, group.work[1]->noise.seed,
                         group.work[2]->noise.seed, group.work[3]->noise.seed);
}

void jump_lane_noise(const BlockGroup<kVectorLanes>& group) {
    for (int lane = 0; lane < kVectorLanes; ++lane) {
        std::uint64_t& seed = group.work[lane]->noise.seed;
        seed = seed * kPassNoiseJump.multiplier + kPassNoiseJump.increment;
    }
}

// Each lane draws its own line's noise for the eight pixels of one pass, as
// draw_noise_shifts draws it: the diagonal shift moves the upper-left and upper-right
// weights apart, the straight one the upper and left weights.
LaneWeights draw_lane_weights(const PackingJob& job, const BlockGroup<kVectorLanes>& group) {
    const BaseWeights<std::int32_t> base = base_weights<std::int32_t>(job.weights);
    const NoiseShiftForm diagonal =
        noise_shift_form(job.noise, kDiagonalNoiseDivisor, base.up_left, base.up_right);
    const NoiseShiftForm straight =
        noise_shift_form(job.noise, kStraightNoiseDivisor, base.up, base.left);
    const LaneProducts states = group_states(group);
    LaneProducts diagonal_products = multiplied(states, kDrawJumps[0].multiplier);
    LaneProducts straight_products = multiplied(states, kDrawJumps[1].multiplier);
    LaneWeights weights;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int draw = kNoiseDrawsPerPixel * k;
        const LaneShiftedPair upper_sides = noise_shifted_pair(
            jumped_low_seeds(diagonal_products, kDrawJumps[draw].increment), diagonal);
        const LaneShiftedPair upper_and_left = noise_shifted_pair(
            jumped_low_seeds(straight_products, kDrawJumps[draw + 1].increment), straight);
        diagonal_products = multiplied(diagonal_products, kPixelNoiseMultiplier);
        straight_products = multiplied(straight_products, kPixelNoiseMultiplier);
        weights.up_left[k] = upper_sides.raised;
        weights.up_right[k] = upper_sides.lowered;
        weights.up[k] = upper_and_left.raised;
        weights.left[k] = upper_and_left.lowered;
    }
    jump_lane_noise(group);
    return weights;
}

LaneFloatColour left_errors(const BlockGroup<kVectorLanes>& group) {
    LaneColourValues errors;
    for (int lane = 0; lane < kVectorLanes; ++lane)
        set_lane(errors, lane, group.work[lane]->current[group.x0[lane]]);
    return lane_floats(lane_colour(errors));
}

// The errors of a block, entry k for pixel k, into the rows of the lanes' lines.
void spread_lane_errors(const BlockGroup<kVectorLanes>& group,
                        const std::array<LaneColour, kBlockWidth>& errors) {
    std::array<LaneInts, kBlockInts> ints;
    for (int k = 0; k < kBlockWidth; ++k) {
        ints[3 * k] = errors[k].red;
        ints[3 * k + 1] = errors[k].green;
        ints[3 * k + 2] = errors[k].blue;
    }
    std::array<unsigned char*, kVectorLanes> rows;
    for (int lane = 0; lane < kVectorLanes; ++lane)
        rows[lane] = row_bytes(&group.work[lane]->current[group.x0[lane] + 1]);
    for (int first = 0; first < kBlockInts; first += kVectorLanes) {
        const LaneQuad quad =
            turned_about({ints[first], ints[first + 1], ints[first + 2], ints[first + 3]});
        for (int lane = 0; lane < kVectorLanes; ++lane)
            std::memcpy(rows[lane] + sizeof(std::int32_t) * first, &quad[lane], sizeof(LaneInts));
    }
}

inline LaneInts diffuse_channel_lanes(LaneInts value, LaneFloats upper_sum, LaneFloats left,
                                      LaneFloats left_error) {
    const LaneFloats sum = upper_sum + left * left_error;
    // A channel plus a spread lies within -256..511 (see sums_stay_small).
    return lane_clamp_to_byte(value + (__builtin_convertvector(sum, LaneInts) >> kFixedPointBits));
}

[[gnu::always_inline]] inline LaneColour diffuse_lanes(const LaneBlockInputs& inputs,
                                                       const LaneWeights& weights, int k,
                                                       const LaneFloatColour& left_error) {
    const LaneFloatColour* above = &inputs.above[k];
    const auto upper_sum = [&](LaneFloats LaneFloatColour::*channel) {
        return weights.up_left[k] * (above[0].*channel) + weights.up[k] * (above[1].*channel) +
               weights.up_right[k] * (above[2].*channel);
    };
    const LaneColour& pixel = inputs.pixels[k];
    return {diffuse_channel_lanes(pixel.red, upper_sum(&LaneFloatColour::red), weights.left[k],
                                  left_error.red),
            diffuse_channel_lanes(pixel.green, upper_sum(&LaneFloatColour::green), weights.left[k],
                                  left_error.green),
            diffuse_channel_lanes(pixel.blue, upper_sum(&LaneFloatColour::blue), weights.left[k],
                                  left_error.blue)};
}

// The nearest colour in lanes, by a search over every colour: a lookup in the grid lane by
// lane would leave the lanes and branch on what each cell holds, which a dithered picture,
// whose colours keep falling near the borders between colours, makes unpredictable. The
// relative distance of each colour is taken in 32-bit integers from products of 16-bit
// halves (the terms are at most 118 x 255 and the channels 255), which is exact, and
// compared as a float, which is exact too: it lies within 200 x 255 x 255 < 2^24. The
// colours meet in a tournament in which the lower number wins ties, as in a search in
// increasing order, and each carries its number and channels packed into one integer, red
// in the low byte, so that the winner's colour needs no lookup.

struct LaneCandidate {
    LaneFloats distance;
    LaneInts packed;  // red | green << 8 | blue << 16 | number << 24
};

// A pixel's channels as 16-bit halves, as the search's terms are held.
struct LaneHalves {
    LaneInts red_green;
    LaneInts blue;
};

inline LaneHalves lane_halves(const LaneColour& colour) {
    return {colour.red | colour.green << 16, colour.blue};
}

// The later candidate wins only where it is strictly nearer; packed_xor is the two
// candidates' packed colours taken together by exclusive or.
inline LaneCandidate nearer_candidate(const LaneCandidate& earlier, LaneFloats later_distance,
                                      LaneInts packed_xor) {
    const LaneInts later_wins = reinterpret_cast<LaneInts>(later_distance < earlier.distance);
    return {lane_min(later_distance, earlier.distance), earlier.packed ^ (later_wins & packed_xor)};
}

inline LaneFloats candidate_distance(const LaneSearchColours& search, int c,
                                     const LaneHalves& colour) {
    return lane_floats(search.constant[c] +
                       lane_half_products(search.red_green[c], colour.red_green) +
                       lane_half_products(search.blue[c], colour.blue));
}

// Candidates first .. first + count - 1 in two parts, the first of an even count, so that
// the rounds are few and each pair of neighbours meets first with its exclusive or at hand.
template <int kFirst, int kCount>
[[gnu::always_inline]] inline LaneCandidate nearest_of(const LaneSearchColours& search,
                                                       const LaneHalves& colour) {
    if constexpr (kCount == 1) {
        return {candidate_distance(search, kFirst, colour), search.packed[kFirst]};
    } else if constexpr (kCount == 2) {
        return nearer_candidate(nearest_of<kFirst, 1>(search, colour),
                                candidate_distance(search, kFirst + 1, colour),
                                search.packed_xor_next[kFirst]);
    } else {
        constexpr int kEarlier = (kCount / 2 + 1) & ~1;
        const LaneCandidate earlier = nearest_of<kFirst, kEarlier>(search, colour);
        const LaneCandidate later =
            nearest_of<kFirst + kEarlier, kCount - kEarlier>(search, colour);
        return nearer_candidate(earlier, later.distance, earlier.packed ^ later.packed);
    }
}

inline LaneInts lane_byte(LaneInts packed, int byte) {
    return (packed >> (8 * byte)) & 255;
}

// The first pass in lanes; the chosen colours go back into the lanes.
void lane_first_pass(const PackingJob& job, const BlockGroup<kVectorLanes>& group,
                     const LaneBlockInputs& inputs,
                     std::array<FirstPassColours, kVectorLanes>& colours) {
    const LaneWeights weights = draw_lane_weights(job, group);
    const LaneSearchColours& search = job.lane_search;
    std::array<LaneColour, kBlockWidth> errors;
    LaneFloatColour left_error = left_errors(group);
    for (int k = 0; k < kBlockWidth; ++k) {
        const LaneColour colour = diffuse_lanes(inputs, weights, k, left_error);
        const LaneInts packed = nearest_of<0, kChosenColours>(search, lane_halves(colour)).packed;
        const LaneInts numbers = packed >> 24;
        for (int lane = 0; lane < kVectorLanes; ++lane)
            colours[lane][k] = numbers[lane];
        const LaneColour chosen = {lane_byte(packed, 0), lane_byte(packed, 1),
                                   lane_byte(packed, 2)};
        errors[k] = damped_error_lanes(colour, chosen);
        left_error = lane_floats(errors[k]);
    }
    // A second pass that diffuses replaces these errors before anything else reads them.
    if (!second_pass_diffuses(job.dither)) spread_lane_errors(group, errors);
}

// The pair's split and colours in lanes; A where a lane's colour is nearer to A than to B.
struct LaneSplit {
    LaneFloats constant;
    LaneFloatColour terms;
    LaneColour b;
    LaneColour a_xor_b;  // so that A is b ^ a_xor_b, a selection of two operations
};

LaneSplit lane_split(const PackingJob& job, const std::array<ColourPair, kVectorLanes>& pairs) {
    LaneValues constant;
    LaneColourValues terms;
    LaneColourValues a;
    LaneColourValues b;
    for (int lane = 0; lane < kVectorLanes; ++lane) {
        const PairSplit pair = pair_split(job, pairs[lane]);
        constant[lane] = pair.split.constant;
        set_lane(terms, lane, {pair.split.red, pair.split.green, pair.split.blue});
        set_lane(b, lane, pair.chosen[0]);
        set_lane(a, lane, pair.chosen[1]);
    }
    const LaneColour a_lanes = lane_colour(a);
    const LaneColour b_lanes = lane_colour(b);
    return {
        lane_floats(lane_ints(constant)),
        lane_floats(lane_colour(terms)),
        b_lanes,
        {a_lanes.red ^ b_lanes.red, a_lanes.green ^ b_lanes.green, a_lanes.blue ^ b_lanes.blue}};
}

// All ones in the lanes whose colour takes A: relative_distance(split, colour) < 0, taken
// as two exact parts (see the top of this section).
inline LaneInts takes_a_lanes(const LaneSplit& split, const LaneColour& colour) {
    const LaneFloatColour channels = lane_floats(colour);
    return split.constant - split.terms.red * channels.red <
           split.terms.green * channels.green + split.terms.blue * channels.blue;
}

void lane_patterns(const PackingJob& job, const BlockGroup<kVectorLanes>& group,
                   const LaneBlockInputs& inputs, const std::array<ColourPair, kVectorLanes>& pairs,
                   std::array<unsigned, kVectorLanes>& patterns) {
    const LaneWeights weights = draw_lane_weights(job, group);
    const LaneSplit split = lane_split(job, pairs);
    std::array<LaneColour, kBlockWidth> errors;
    LaneFloatColour left_error = left_errors(group);
    LaneInts pattern = {};
    for (int k = 0; k < kBlockWidth; ++k) {
        const LaneColour colour = diffuse_lanes(inputs, weights, k, left_error);
        const LaneInts takes_a = takes_a_lanes(split, colour);
        const LaneColour chosen = {split.b.red ^ (takes_a & split.a_xor_b.red),
                                   split.b.green ^ (takes_a & split.a_xor_b.green),
                                   split.b.blue ^ (takes_a & split.a_xor_b.blue)};
        pattern = pattern + pattern - takes_a;  // takes_a is -1 where a lane takes A
        errors[k] = damped_error_lanes(colour, chosen);
        left_error = lane_floats(errors[k]);
    }
    spread_lane_errors(group, errors);
    for (int lane = 0; lane < kVectorLanes; ++lane)
        patterns[lane] = static_cast<unsigned>(pattern[lane]);
}

// pack_block_group with the diffusing passes in lanes.
void pack_lane_block_group(const PackingJob& job, const BlockGroup<kVectorLanes>& group) {
    const LaneBlockInputs inputs = gather_lane_inputs(group);
    pack_group_blocks<kVectorLanes>(
        job, group,
        [&](std::array<FirstPassColours, kVectorLanes>& colours) {
            lane_first_pass(job, group, inputs, colours);
        },
        [&](const std::array<ColourPair, kVectorLanes>& pairs,
            std::array<unsigned, kVectorLanes>& patterns) {
            lane_patterns(job, group, inputs, pairs, patterns);
        });
}

// ---- End of packing in vector lanes ------------------------------------------------------

// A block that lies inside the picture and has no transparent pixels.
bool plain_block(const PackingJob& job, const std::uint8_t* alpha, int x0) {
    if (!block_inside_picture(job, x0)) return false;
    return alpha == nullptr || transparency_mask(job, alpha, x0) == 0;
}

template <int kLanes>
struct LineGroup {
    std::array<LineWork, kLanes> work;
    std::array<const std::uint8_t*, kLanes> lines;
    std::array<const std::uint8_t*, kLanes> alpha;
};

template <std::size_t... lane>
LineGroup<sizeof...(lane)> line_group(const PackingJob& job, Wavefront& wavefront,
                                      WorkerCache& cache, int first, std::index_sequence<lane...>) {
    return {{line_work(job, wavefront, cache, first + static_cast<int>(lane))...},
            {picture_line(job, first + static_cast<int>(lane))...},
            {alpha_line(job, first + static_cast<int>(lane))...}};
}

// The blocks of one step, one a lane: x0[lane] is the block's first area column, or kNoBlock
// where the lane has none at this step.
constexpr int kNoBlock = -1;

template <int kLanes>
using StepBlocks = std::array<int, kLanes>;

template <typename Sum, int kLanes>
constexpr bool kStepsInVectorLanes = (std::is_same_v<Sum, std::int32_t> && kLanes == kVectorLanes);

// At a group's first and last steps some lanes have no block. The other lanes' blocks would
// then go one by one through pack_block, at several times the cost of a block in lanes, and
// on several workers those steps lie on the chain of steps that the next group waits for. So
// the lanes without a block take black pixels at column 0 of a placeholder line, with rows
// and bytes of its own that nothing else reads. Its one row serves as both its rows: the
// values stay errors of clamped colours, within the ranges the lanes are exact for. The
// worker's grid and pair cache see those pixels too, which changes no line's bytes: what a
// cell or an entry gives depends on its cell or key alone.
struct PlaceholderLine {
    ErrorRow errors{};
    LineWork work;
    explicit PlaceholderLine(WorkerCache& cache) : work{cache, errors, errors, {}, {}, {}} {}
    PlaceholderLine(const PlaceholderLine&) = delete;
    PlaceholderLine& operator=(const PlaceholderLine&) = delete;
};

constexpr std::array<std::uint8_t, 3 * kBlockWidth> kBlackPixels{};

// placeholder: where the lanes without a block go, or none to leave them out.
template <typename Sum, int kLanes>
void pack_group_step(const PackingJob& job, LineGroup<kLanes>& lines, const StepBlocks<kLanes>& x0s,
                     LineWork* placeholder) {
    BlockGroup<kLanes> group;
    bool together = true;
    for (int lane = 0; lane < kLanes; ++lane) {
        const int x0 = x0s[lane];
        if (x0 == kNoBlock && placeholder != nullptr) {
            group.work[lane] = placeholder;
            group.x0[lane] = 0;
            group.pixels[lane] = kBlackPixels.data();
            continue;
        }
        group.work[lane] = &lines.work[lane];
        group.x0[lane] = x0;
        if (x0 == kNoBlock || !plain_block(job, lines.alpha[lane], x0)) {
            together = false;
            continue;
        }
        const auto column = static_cast<std::size_t>(x0 - job.placement.left_margin);
        group.pixels[lane] = lines.lines[lane] + 3 * column;
    }
    if (together) {
        if constexpr (kStepsInVectorLanes<Sum, kLanes>) {
            pack_lane_block_group(job, group);
        } else {
            pack_block_group<Sum, kLanes>(job, group);
        }
        return;
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        if (x0s[lane] != kNoBlock)
            pack_block<Sum>(job, lines.work[lane], lines.lines[lane], lines.alpha[lane], x0s[lane]);
    }
}

// Lane l packs block step - kBlocksAhead x l of its line: the line above it finished the
// block beyond at the step before.
template <typename Sum, int kLanes>
void pack_summed_lines(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int first) {
    LineGroup<kLanes> lines =
        line_group(job, wavefront, cache, first, std::make_index_sequence<kLanes>{});
    // Only the vector lanes take a placeholder; the other groups need no row for one.
    std::optional<PlaceholderLine> placeholder;
    if constexpr (kStepsInVectorLanes<Sum, kLanes>) placeholder.emplace(cache);
    LineWork* const idle_lanes = placeholder ? &placeholder->work : nullptr;
    const int blocks = (job.blocks_end - job.first_block) / kBlockWidth;
    for (int step = 0; step < blocks + kBlocksAhead * (kLanes - 1); ++step) {
        if (step < blocks)
            wait_for_line_above(job, wavefront, first, job.first_block + step * kBlockWidth);
        StepBlocks<kLanes> x0s;
        for (int lane = 0; lane < kLanes; ++lane) {
            const int block = step - kBlocksAhead * lane;
            x0s[lane] =
                block >= 0 && block < blocks ? job.first_block + block * kBlockWidth : kNoBlock;
        }
        pack_group_step<Sum, kLanes>(job, lines, x0s, idle_lanes);
        for (int lane = 0; lane < kLanes; ++lane) {
            if (x0s[lane] == kNoBlock) continue;
            publish_progress(line_progress(wavefront, first + lane),
                             progress_count(first + lane, x0s[lane] + kBlockWidth));
        }
    }
    for (int lane = 0; lane < kLanes; ++lane)
        store_line(job, lines.work[lane], first + lane);
}

// ---- Rolling lanes -------------------------------------------------------------------------
// A worker that packs the whole picture alone keeps its four lanes busy from the first line
// to the last: a lane whose line is done takes the line kLaneLines below at the next step.
// Groups of four lines that start and end together would leave lanes idle for kBlocksAhead
// x 3 steps at each end of every group, steps that cost as much as the others. Lane l's
// line of round r is line kLaneLines r + l, started at step r x blocks + kBlocksAhead l, so
// each line still runs kBlocksAhead blocks behind the line above: the one beside it in the
// lane before, or, for lane 0, lane kLaneLines - 1's line of the round before, which is then
// blocks - 6 blocks ahead (hence at least 8 blocks to a line). Lines end in the order of
// their indices, one at a step at most. The picture's first and last steps have idle lanes,
// which go on a placeholder line as a group's do.
constexpr int kRollingLanes = kLaneLines;
constexpr int kFewestRollingBlocks = kBlocksAhead * kRollingLanes;

// Where a lane is: its line, and the block it packs at this step, below 0 while it waits to
// start its first line.
struct RollingLane {
    int line;
    int block;
};

void start_rolling_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache,
                        LineGroup<kRollingLanes>& lines, int lane, int index) {
    std::construct_at(&lines.work[lane], line_work(job, wavefront, cache, index));
    lines.lines[lane] = picture_line(job, index);
    lines.alpha[lane] = alpha_line(job, index);
}

}  // namespace

bool packs_rolling(const PackingJob& job) {
    return job.lines_per_take == kRollingLanes && job.height >= kRollingLanes &&
           job.blocks_end - job.first_block >= kFewestRollingBlocks * kBlockWidth;
}

void pack_lines_rolling(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache,
                        LineDone line_done, void* user) {
    LineGroup<kRollingLanes> lines =
        line_group(job, wavefront, cache, 0, std::make_index_sequence<kRollingLanes>{});
    const int blocks = (job.blocks_end - job.first_block) / kBlockWidth;
    std::array<RollingLane, kRollingLanes> lanes;
    PlaceholderLine placeholder(cache);
    for (int lane = 0; lane < kRollingLanes; ++lane)
        lanes[lane] = {lane, -kBlocksAhead * lane};
    // Nobody waits for a line of a worker alone, so only its end is published.
    for (;;) {
        StepBlocks<kRollingLanes> x0s;
        bool some_block = false;
        for (int lane = 0; lane < kRollingLanes; ++lane) {
            const RollingLane& at = lanes[lane];
            const bool has_block = at.line < job.height && at.block >= 0;
            x0s[lane] = has_block ? job.first_block + at.block * kBlockWidth : kNoBlock;
            some_block = some_block || has_block;
        }
        if (!some_block) return;
        pack_group_step<std::int32_t, kRollingLanes>(job, lines, x0s, &placeholder.work);
        for (int lane = 0; lane < kRollingLanes; ++lane) {
            RollingLane& at = lanes[lane];
            if (x0s[lane] == kNoBlock || at.block + 1 < blocks) {
                ++at.block;
                continue;
            }
            store_line(job, lines.work[lane], at.line);
            line_done(user, at.line);
            at = {at.line + kRollingLanes, 0};
            if (at.line < job.height)
                start_rolling_line(job, wavefront, cache, lines, lane, at.line);
        }
    }
}

namespace {

// ---- End of rolling lanes ------------------------------------------------------------------

// Only the last group of a picture can hold fewer lines: two are packed interleaved, one or
// three one after the other.
template <typename Sum>
void pack_summed_group(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int first,
                       int count) {
    if constexpr (std::is_same_v<Sum, std::int32_t>) {
        if (count == kLaneLines) {
            pack_summed_lines<Sum, kLaneLines>(job, wavefront, cache, first);
            return;
        }
    }
    if (count == kInterleavedLines) {
        pack_summed_lines<Sum, kInterleavedLines>(job, wavefront, cache, first);
        return;
    }
    for (int index = first; index < first + count; ++index)
        pack_summed_line<Sum>(job, wavefront, cache, index);
}

// ---- End of interleaved packing ----------------------------------------------------------

inline LaneInts broadcast_int(std::int32_t value) {
    return LaneInts{value, value, value, value};
}

inline std::int32_t low_and_high_halves(std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                     static_cast<std::uint32_t>(high) << 16);
}

}  // namespace

LaneSearchColours lane_search_colours(const PaletteColours& colours,
                                      const RelativeDistances& relative) {
    LaneSearchColours search;
    for (int c = 0; c < kChosenColours; ++c) {
        const int number = c + kFirstChosenColour;
        const RelativeDistance& form = relative[number];
        const Colour& colour = colours[number];
        search.constant[c] = broadcast_int(form.constant);
        search.red_green[c] = broadcast_int(low_and_high_halves(-form.red, -form.green));
        search.blue[c] = broadcast_int(low_and_high_halves(-form.blue, 0));
        search.packed[c] =
            broadcast_int(colour.red | colour.green << 8 | colour.blue << 16 | number << 24);
    }
    for (int c = 0; c + 1 < kChosenColours; ++c)
        search.packed_xor_next[c] = search.packed[c] ^ search.packed[c + 1];
    return search;
}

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

void pack_line_group(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int first,
                     int count) {
    if (job.small_sums) {
        pack_summed_group<std::int32_t>(job, wavefront, cache, first, count);
    } else {
        pack_summed_group<std::int64_t>(job, wavefront, cache, first, count);
    }
}

// The sum and the quotients are taken in 64 bits, so no raw weights overflow.
DiffusionWeights normalise_weights(const std::array<int, 4>& raw) {
    const std::int64_t sum = std::int64_t{raw[0]} + raw[1] + raw[2] + raw[3];
    if (sum == 0) return kDefaultWeights;
    return {scale_weight(raw[0], sum), scale_weight(raw[1], sum), scale_weight(raw[2], sum),
            scale_weight(raw[3], sum)};
}
