// The packing of groups of lines, each line exactly as the reference of block_packing.cpp
// packs it: in the lanes of vectors of four or eight (the steps in lane_kernel.inc), a
// worker alone rolling its lanes from line to line, and the stepping of a group that the
// interleaved pair shares.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "zvpack/block_packing.h"
#include "zvpack/block_steps.h"
#include "zvpack/lane_arithmetic.h"
#include "zvpack/lane_seeds.h"

// Vectors of eight lanes where GCC builds for x86-64 (see "Eight lanes"). Windows is left
// out: its compilers do not keep the stack aligned for 32-byte vectors.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
#define ZV_WIDE_LANES 1
#include <immintrin.h>
#else
#define ZV_WIDE_LANES 0
#endif

namespace {

constexpr int kWideLanes = kMostRollingLanes;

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
// within 9103500, both below 2^24, while their difference may not be. None of it depends on
// how many lanes a vector has.
//
// The steps themselves are in lane_kernel.inc, written once for every width: it is
// included here for vectors of four (SSE2, NEON, WebAssembly), and below for vectors of
// eight (AVX2), each time after what only that width has: its lane types and operations,
// how rows and pixels are turned about into lanes, and how the noise states enter them.
namespace four_lanes {

constexpr int kVectorLanes = kLaneLines;

using LaneValues = std::array<std::int32_t, kVectorLanes>;

inline LaneInts lane_ints(const LaneValues& values) {
    return LaneInts{values[0], values[1], values[2], values[3]};
}

// Rows of errors, and pixels, are turned about in registers: lane l of vector i becomes
// lane i of vector l. Element by element through memory, four narrow stores and one wide
// load for every vector would cost several times as much.
using LaneBytes = std::uint8_t __attribute__((vector_size(16)));
using LaneHalfWords = std::uint16_t __attribute__((vector_size(16)));
using LaneSquare = std::array<LaneInts, kVectorLanes>;

inline LaneSquare turned_about(const LaneSquare& v) {
    const LaneInts low01 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
    const LaneInts high01 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const LaneInts low23 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const LaneInts high23 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    return {__builtin_shufflevector(low01, low23, 0, 1, 4, 5),
            __builtin_shufflevector(low01, low23, 2, 3, 6, 7),
            __builtin_shufflevector(high01, high23, 0, 1, 4, 5),
            __builtin_shufflevector(high01, high23, 2, 3, 6, 7)};
}

// The job's search colours are held in vectors of four (see lane_search_colours).
inline const LaneInts& lanes_of(const LaneInts& colours) {
    return colours;
}

#include "zvpack/lane_kernel.inc"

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

LaneProducts group_states(const BlockGroup<kVectorLanes>& group) {
    return lane_products(group.work[0]->noise.seed, group.work[1]->noise.seed,
                         group.work[2]->noise.seed, group.work[3]->noise.seed);
}

}  // namespace four_lanes

#if ZV_WIDE_LANES
// ---- Eight lanes -------------------------------------------------------------------------
// The same steps in vectors of eight: AVX2 has the 256-bit form of every operation the lanes
// use, at the same rate as the 128-bit one on the processors measured, so a thread alone
// that rolls eight lines packs each of them in about two thirds of the time four take
// (docs/performance.md, "Eight lanes"). Four lanes measured no faster with
// two groups side by side, so it is the width that gains, not the lines in flight. Only
// this part is compiled for AVX2, between the pragmas (a file of its own compiled so would
// share the inline functions of the headers with the rest, and the linker could keep
// AVX2's copies), and it runs only where processor_has_avx2 says so. The workers of a
// picture shared by several keep groups of four: their pace is set by the chain from
// group to group, which wider steps would lengthen.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace eight_lanes {

constexpr int kVectorLanes = kWideLanes;

using LaneInts = std::int32_t __attribute__((vector_size(32)));
using LaneFloats = float __attribute__((vector_size(32)));
using LaneSeeds = std::uint32_t __attribute__((vector_size(32)));
using LaneValues = std::array<std::int32_t, kVectorLanes>;

inline LaneInts lane_ints(const LaneValues& values) {
    return LaneInts{values[0], values[1], values[2], values[3],
                    values[4], values[5], values[6], values[7]};
}

inline LaneFloats lane_min(LaneFloats a, LaneFloats b) {
    return reinterpret_cast<LaneFloats>(
        _mm256_min_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
}

inline LaneInts lane_half_products(LaneInts a, LaneInts b) {
    return reinterpret_cast<LaneInts>(
        _mm256_madd_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}

// As the form of four lanes: the high half of each 16-bit pair is the value's sign.
inline LaneInts lane_clamp_to_byte(LaneInts value) {
    const __m256i limited =
        _mm256_max_epi16(reinterpret_cast<__m256i>(value), _mm256_setzero_si256());
    return reinterpret_cast<LaneInts>(_mm256_min_epi16(limited, _mm256_set1_epi32(255)));
}

// AVX2 has the 32-bit product in lanes, so the low halves of the states step as they are.
struct LaneProducts {
    LaneSeeds low;
};

inline LaneProducts multiplied(const LaneProducts& products, std::uint64_t multiplier) {
    return {products.low * static_cast<std::uint32_t>(multiplier)};
}

inline LaneSeeds jumped_low_seeds(const LaneProducts& products, std::uint64_t increment) {
    return products.low + static_cast<std::uint32_t>(increment);
}

struct LaneShiftedPair {
    LaneFloats raised;
    LaneFloats lowered;
};

// As noise_shifted_pair of four lanes, which says why it is exact.
inline LaneShiftedPair noise_shifted_pair(LaneSeeds seeds, const NoiseShiftForm& form) {
    const LaneSeeds draw_bits = seeds & (kNoiseMask << 16);
    const LaneFloats draw =
        __builtin_convertvector(reinterpret_cast<LaneInts>(draw_bits), LaneFloats);
    const LaneFloats negated = draw * form.scale + form.bias + form.offset;
    return {-kShiftRounding - negated, form.rounded_pair_sum + negated};
}

using LaneSquare = std::array<LaneInts, kVectorLanes>;

// Pairs of ints, then pairs of pairs, then the halves of the vectors.
inline LaneSquare turned_about(const LaneSquare& v) {
    std::array<LaneInts, kVectorLanes> pairs;
    for (int i = 0; i < kVectorLanes; i += 2) {
        pairs[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        pairs[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    std::array<LaneInts, kVectorLanes> quads;
    for (int i = 0; i < kVectorLanes; i += 4) {
        for (int j = 0; j < 2; ++j) {
            quads[i + 2 * j] =
                __builtin_shufflevector(pairs[i + j], pairs[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            quads[i + 2 * j + 1] =
                __builtin_shufflevector(pairs[i + j], pairs[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    LaneSquare turned;
    for (int i = 0; i < 4; ++i) {
        turned[i] = __builtin_shufflevector(quads[i], quads[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        turned[i + 4] = __builtin_shufflevector(quads[i], quads[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
    return turned;
}

// The job's search colours, held in vectors of four, twice over.
inline LaneInts lanes_of(const ::LaneInts& colours) {
    return __builtin_shufflevector(colours, colours, 0, 1, 2, 3, 0, 1, 2, 3);
}

#include "zvpack/lane_kernel.inc"

// Each lane's 24 bytes widened to ints eight at a time, then turned about.
std::array<LaneInts, kBlockInts> pixel_ints(const BlockGroup<kVectorLanes>& group) {
    std::array<LaneInts, kBlockInts> ints;
    for (int part = 0; part < kBlockInts / kVectorLanes; ++part) {
        LaneSquare widened;
        for (int lane = 0; lane < kVectorLanes; ++lane) {
            const __m128i bytes = _mm_loadl_epi64(
                reinterpret_cast<const __m128i*>(group.pixels[lane] + kVectorLanes * part));
            widened[lane] = reinterpret_cast<LaneInts>(_mm256_cvtepu8_epi32(bytes));
        }
        const LaneSquare turned = turned_about(widened);
        std::copy(turned.begin(), turned.end(), ints.begin() + kVectorLanes * part);
    }
    return ints;
}

LaneProducts group_states(const BlockGroup<kVectorLanes>& group) {
    LaneSeeds low;
    for (int lane = 0; lane < kVectorLanes; ++lane)
        low[lane] = static_cast<std::uint32_t>(group.work[lane]->noise.seed);
    return {low};
}

}  // namespace eight_lanes
#pragma GCC pop_options
// ---- End of eight lanes ------------------------------------------------------------------
#endif

// ---- End of packing in vector lanes ------------------------------------------------------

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
constexpr bool kStepsInVectorLanes = (std::is_same_v<Sum, std::int32_t> &&
                                      (kLanes == four_lanes::kVectorLanes ||
                                       (ZV_WIDE_LANES && kLanes == kWideLanes)));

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
        if constexpr (kStepsInVectorLanes<Sum, kLanes> && kLanes == four_lanes::kVectorLanes) {
            four_lanes::pack_lane_block_group(job, group);
#if ZV_WIDE_LANES
        } else if constexpr (kStepsInVectorLanes<Sum, kLanes>) {
            eight_lanes::pack_lane_block_group(job, group);
#endif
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
// A worker that packs the whole picture alone keeps its n lanes (four, or eight where the
// processor has them) busy from the first line to the last: a lane whose line is done takes
// the line n below at the next step. Groups of n lines that start and end together would
// leave lanes idle for kBlocksAhead x (n - 1) steps at each end of every group, steps that
// cost as much as the others. Lane l's line of round r is line n r + l, started at step
// r x blocks + kBlocksAhead l, so each line still runs kBlocksAhead blocks behind the line
// above: the one beside it in the lane before, or, for lane 0, lane n - 1's line of the
// round before, which is then blocks - kBlocksAhead x (n - 1) blocks ahead (hence at least
// kBlocksAhead x n blocks to a line). Lines end in the order of their indices, one at a
// step at most. The picture's first and last steps have idle lanes, which go on a
// placeholder line as a group's do.
constexpr int kRollingLanes = kLaneLines;

// The fewest blocks a line needs for lanes rolling so.
constexpr int fewest_rolling_blocks(int lanes) {
    return kBlocksAhead * lanes;
}

// Where a lane is: its line, and the block it packs at this step, below 0 while it waits to
// start its first line.
struct RollingLane {
    int line;
    int block;
};

template <int kLanes>
void start_rolling_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache,
                        LineGroup<kLanes>& lines, int lane, int index) {
    std::construct_at(&lines.work[lane], line_work(job, wavefront, cache, index));
    lines.lines[lane] = picture_line(job, index);
    lines.alpha[lane] = alpha_line(job, index);
}

bool rolls_in(const PackingJob& job, int lanes) {
    return job.height >= lanes &&
           job.blocks_end - job.first_block >= fewest_rolling_blocks(lanes) * kBlockWidth;
}

template <int kLanes>
void roll_lanes(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, LineDone line_done,
                void* user) {
    LineGroup<kLanes> lines =
        line_group(job, wavefront, cache, 0, std::make_index_sequence<kLanes>{});
    const int blocks = (job.blocks_end - job.first_block) / kBlockWidth;
    std::array<RollingLane, kLanes> lanes;
    PlaceholderLine placeholder(cache);
    for (int lane = 0; lane < kLanes; ++lane)
        lanes[lane] = {lane, -kBlocksAhead * lane};
    // Nobody waits for a line of a worker alone, so only its end is published.
    for (;;) {
        StepBlocks<kLanes> x0s;
        bool some_block = false;
        for (int lane = 0; lane < kLanes; ++lane) {
            const RollingLane& at = lanes[lane];
            const bool has_block = at.line < job.height && at.block >= 0;
            x0s[lane] = has_block ? job.first_block + at.block * kBlockWidth : kNoBlock;
            some_block = some_block || has_block;
        }
        if (!some_block) return;
        pack_group_step<std::int32_t, kLanes>(job, lines, x0s, &placeholder.work);
        for (int lane = 0; lane < kLanes; ++lane) {
            RollingLane& at = lanes[lane];
            if (x0s[lane] == kNoBlock || at.block + 1 < blocks) {
                ++at.block;
                continue;
            }
            store_line(job, lines.work[lane], at.line);
            line_done(user, at.line);
            at = {at.line + kLanes, 0};
            if (at.line < job.height)
                start_rolling_line(job, wavefront, cache, lines, lane, at.line);
        }
    }
}

}  // namespace

bool packs_rolling(const PackingJob& job) {
    return job.lines_per_take == kRollingLanes && rolls_in(job, kRollingLanes);
}

// Eight lanes where the processor has them and the picture is large enough for them.
void pack_lines_rolling(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache,
                        LineDone line_done, void* user) {
#if ZV_WIDE_LANES
    if (job.wide_lanes && rolls_in(job, kWideLanes)) {
        roll_lanes<kWideLanes>(job, wavefront, cache, line_done, user);
        return;
    }
#endif
    roll_lanes<kRollingLanes>(job, wavefront, cache, line_done, user);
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
        pack_line(job, wavefront, cache, index);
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

void pack_line_group(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int first,
                     int count) {
    if (job.small_sums) {
        pack_summed_group<std::int32_t>(job, wavefront, cache, first, count);
    } else {
        pack_summed_group<std::int64_t>(job, wavefront, cache, first, count);
    }
}
