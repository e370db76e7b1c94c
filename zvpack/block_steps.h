#pragma once

// What the reference packing of a line (block_packing.cpp) and the packing of groups of lines
// (lane_packing.cpp: the vector lanes, rolling lanes and the interleaved pair) share: a
// worker's record of its line, the weights as the sums take them, the plain passes, and the
// steps of a block that both call.
#include <array>
#include <cstddef>
#include <cstdint>

#include "zvpack/packing_job.h"
#include "zvpack/pair_search.h"
#include "zvpack/wavefront.h"

inline constexpr std::int32_t kUndampedError = 32;

inline constexpr int kFixedPointBits = 16;

// What a worker uses while it packs one line. The line's screen bytes are gathered here
// and stored together at the end: the lines below share their cache lines and are being
// packed at the same time.
inline constexpr int kAreaBlocks = kAreaWidth / kBlockWidth;

struct LineWork {
    WorkerCache& cache;
    ErrorRow& current;
    const ErrorRow& previous;
    NoiseState noise;
    std::array<std::uint8_t, kAreaBlocks> colour_bytes;
    std::array<std::uint8_t, kAreaBlocks> pattern_bytes;
};

// Whether the block starting at area column x0 lies wholly inside the picture.
inline bool block_inside_picture(const PackingJob& job, int x0) {
    const int first = x0 - job.placement.left_margin;
    return first >= 0 && first + kBlockWidth <= job.width;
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
inline BaseWeights<Sum> base_weights(const DiffusionWeights& weights) {
    return {static_cast<Sum>(weights.left_weight), static_cast<Sum>(weights.up_weight),
            static_cast<Sum>(weights.up_right_weight), static_cast<Sum>(weights.up_left_weight)};
}

// Bit 7 - k of a block's transparency mask is set when pixel k is transparent.
inline bool is_transparent(unsigned transparent, int k) {
    return ((transparent >> (kBlockWidth - 1 - k)) & 1) != 0;
}

inline void plain_first_pass(const PackingJob& job, WorkerCache& cache, const std::uint8_t* pixels,
                             FirstPassColours& colours) {
    for (int k = 0; k < kBlockWidth; ++k)
        colours[k] =
            nearest_in_grid(job.cell_bounds, job.relative, cache.nearest, pixel_colour(pixels, k));
}

inline std::uint8_t plain_pattern(const PackingJob& job, const FirstPassColours& colours,
                                  ColourPair pair) {
    unsigned pattern = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const auto& distances = job.matrix[colours[k]];
        pattern = pattern << 1 | (distances[pair.a] < distances[pair.b] ? 1u : 0u);
    }
    return static_cast<std::uint8_t>(pattern);
}

// The block's transparency mask: pixels of the picture whose alpha is below half, and the
// columns beside the picture (a picture packed with alpha values has transparent pixels).
inline unsigned transparency_mask(const PackingJob& job, const std::uint8_t* alpha_line, int x0) {
    unsigned mask = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int column = x0 - job.placement.left_margin + k;
        const bool inside = column >= 0 && column < job.width;
        const bool transparent = !inside || alpha_line[column] < kOpaqueAlpha;
        mask = mask << 1 | (transparent ? 1u : 0u);
    }
    return mask;
}

// A block that lies inside the picture and has no transparent pixels.
inline bool plain_block(const PackingJob& job, const std::uint8_t* alpha, int x0) {
    if (!block_inside_picture(job, x0)) return false;
    return alpha == nullptr || transparency_mask(job, alpha, x0) == 0;
}

inline const std::uint8_t* picture_line(const PackingJob& job, int index) {
    return job.image + 3 * static_cast<std::size_t>(index) * static_cast<std::size_t>(job.width);
}

inline const std::uint8_t* alpha_line(const PackingJob& job, int index) {
    if (job.alpha == nullptr) return nullptr;
    return job.alpha + static_cast<std::size_t>(index) * static_cast<std::size_t>(job.width);
}

template <int kLanes>
struct BlockGroup {
    std::array<LineWork*, kLanes> work;
    std::array<const std::uint8_t*, kLanes> pixels;
    std::array<int, kLanes> x0;
};

// The steps of a group's blocks, with the diffusing passes given: the interleaved pair's
// scalar lines (block_packing.cpp) or the vector lanes (lane_packing.cpp). A pass that does
// not diffuse is the same for both.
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

// The colours of a pair, B first, and the form that is below 0 where a colour is nearer to
// A than to B; ties go to B. The colours are copies, so that a pixel's error waits for one
// load, not two.
struct PairSplit {
    RelativeDistance split;
    std::array<Colour, 2> chosen;
};

inline PairSplit pair_split(const PackingJob& job, ColourPair pair) {
    return {difference(job.relative[pair.a], job.relative[pair.b]),
            {job.colours[pair.b], job.colours[pair.a]}};
}

// The reference packing of one block, the block's colour and pattern bytes going into work.
template <typename Sum>
void pack_block(const PackingJob& job, LineWork& work, const std::uint8_t* line,
                const std::uint8_t* alpha_line, int x0);
extern template void pack_block<std::int32_t>(const PackingJob&, LineWork&, const std::uint8_t*,
                                              const std::uint8_t*, int);
extern template void pack_block<std::int64_t>(const PackingJob&, LineWork&, const std::uint8_t*,
                                              const std::uint8_t*, int);

// The blocks of a group of lines packed interleaved as scalar lines, each exactly as
// pack_block packs it: the interleaved pair of lines, for 64-bit sums and for builds
// without vectors.
template <typename Sum, int kLanes>
void pack_block_group(const PackingJob& job, const BlockGroup<kLanes>& group);
extern template void pack_block_group<std::int32_t, kInterleavedLines>(
    const PackingJob&, const BlockGroup<kInterleavedLines>&);
extern template void pack_block_group<std::int64_t, kInterleavedLines>(
    const PackingJob&, const BlockGroup<kInterleavedLines>&);

LineWork line_work(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index);

// Where diffusion needs them, the errors of the line above up to one column beyond the
// block starting at x0.
void wait_for_line_above(const PackingJob& job, Wavefront& wavefront, int index, int x0);

// The colour and pattern bytes of a packed line into the screen.
void store_line(const PackingJob& job, const LineWork& work, int index);
