#include "zvpack/quantiser.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "zvpack/machine.h"

namespace {

using SquareTable = std::array<std::int32_t, 256>;

constexpr SquareTable build_square_table(std::int32_t weight) {
    SquareTable table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = weight * c * c;
    return table;
}

constexpr SquareTable kRedSquares = build_square_table(30);
constexpr SquareTable kGreenSquares = build_square_table(59);
constexpr SquareTable kBlueSquares = build_square_table(11);

// Entry x + 1 holds the error of area column x; entries 0 and 481 stay 0, so neighbours
// beyond the area edges contribute nothing.
constexpr int kErrorRowEntries = kAreaWidth + 2;
using ErrorRow = std::array<Colour, kErrorRowEntries>;

using PaletteDistanceMatrix =
    std::array<std::array<std::int32_t, kPaletteEntries>, kPaletteEntries>;
using PaletteColours = std::array<Colour, kPaletteEntries>;

// The distance from a colour (r, g, b) to a palette entry (pr, pg, pb) less the part
// 30 r^2 + 59 g^2 + 11 b^2 that is the same for every entry:
// 30 pr^2 + 59 pg^2 + 11 pb^2 - 60 pr r - 118 pg g - 22 pb b. It orders the entries
// exactly as the distance does, ties included, with three products and no table. The
// difference of two such forms is the difference of the two distances.
struct RelativeDistance {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
    std::int32_t constant;
};
using RelativeDistances = std::array<RelativeDistance, kPaletteEntries>;

constexpr int kBlockWidth = 8;
constexpr int kFirstChosenColour = 1;
constexpr int kLastColour = kPaletteEntries - 1;
constexpr std::int32_t kFarBeyondAnyDistance = 1000000000;
constexpr int kMaxNoise = 100;
constexpr std::uint64_t kNoiseMultiplier = 0x5DEECE66DULL;
constexpr std::uint64_t kNoiseIncrement = 11;
// The draws of draw_noise_shifts, which runs once for each pixel of a diffusing pass.
constexpr int kNoiseDrawsPerPixel = 2;
constexpr std::uint32_t kNoiseMask = 4095;
constexpr std::uint32_t kDiagonalNoiseDivisor = 100;
constexpr std::uint32_t kStraightNoiseDivisor = 20;
constexpr std::int32_t kUndampedError = 32;
constexpr int kFixedPointBits = 16;
constexpr std::int64_t kFixedPointOne = std::int64_t{1} << kFixedPointBits;
constexpr int kProgressInterval = 8;

constexpr DiffusionWeights kDefaultWeights = {28672, 20480, 12288, 4096};

struct ColourPair {
    int a;
    int b;
};

using FirstPassColours = std::array<int, kBlockWidth>;
// The 8 source pixels of a block as bytes, blue first: straight from the picture, or, for a
// block that reaches beside the picture, from a copy in which the pixels beside it are
// black.
using BlockBytes = std::array<std::uint8_t, 3 * kBlockWidth>;

// The nearest colour is looked up in a grid of cells of 8 red by 8 green by 16 blue values
// (blue weighs least). Each cell keeps the set of colours that can be nearest somewhere
// inside it, worked out when a pixel first falls into it; most cells have a single
// candidate, which is then the answer.
struct CellShape {
    int red_bits;
    int green_bits;
    int blue_bits;
};
constexpr CellShape kCellShape = {3, 3, 4};
constexpr int kRedCells = 256 >> kCellShape.red_bits;
constexpr int kGreenCells = 256 >> kCellShape.green_bits;
constexpr int kBlueCells = 256 >> kCellShape.blue_bits;
constexpr int kGridCells = kRedCells * kGreenCells * kBlueCells;
// Bit i set: colour i is a candidate.
using CandidateMask = std::uint16_t;
// One byte a cell, so that the grid stays close at hand: 0 while the cell has not been
// worked out, the colour number 1..15 of a single candidate, or kFirstSet + n for a cell
// with the n-th set of several candidates. A cell whose set finds no room takes
// kUnlistedSet and is worked out again at every visit.
using GridEntry = std::uint8_t;
using CandidateGrid = std::array<GridEntry, kGridCells>;
constexpr GridEntry kUnbuilt = 0;
constexpr GridEntry kFirstSet = 16;
constexpr GridEntry kUnlistedSet = 255;
constexpr int kListedSets = kUnlistedSet - kFirstSet;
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
constexpr std::int32_t kOutsideEverySpan = 300000000;

// The pair search, in the order i = 1..14, j = i + 1..15. Its sum for a block is a sum
// over the block's colours c of a row that depends on c alone: for each pair the smaller
// of the distances from c to the pair's colours. The rows are padded to a multiple of the
// vector width with a value that no real sum reaches (8 x 100 x 255 x 255 at most) and
// eight of which still fit in 32 bits.
constexpr int kPairCount = 105;
constexpr int kPaddedPairCount = 112;
constexpr std::int32_t kNeverNearer = 100000000;
using PairRow = std::array<std::int32_t, kPaddedPairCount>;

struct PairTable {
    std::array<PairRow, kPaletteEntries> nearer;
    std::array<ColourPair, kPairCount> pairs;
};

// The chosen pair depends only on how often each colour occurs in a block, so blocks with
// the same counts share one search. The key holds the count of colour c (at most 8) in
// bits 4c..4c+3; a real key is never 0, which marks an empty slot.
constexpr int kPairCacheBits = 12;
struct PairCacheEntry {
    std::uint64_t colour_counts;
    ColourPair pair;
};
using PairCache = std::array<PairCacheEntry, std::size_t{1} << kPairCacheBits>;

// What the lines of one picture share; it does not change while they are packed.
struct PackingJob {
    const std::uint8_t* image;
    int width;
    int height;
    int dither;
    std::uint32_t noise;
    DiffusionWeights weights;
    bool small_sums;
    Placement placement;
    int first_block;
    int blocks_end;
    NoiseState first_line_noise;
    std::uint64_t draws_per_line;
    PaletteColours colours;
    RelativeDistances relative;
    CellBounds cell_bounds;
    PaletteDistanceMatrix matrix;
    PairTable pair_table;
    ScreenImage* screen;
    PackingProgress progress;
};

// Lines are packed by several workers at once, each line a little behind the one above
// it. What a worker learns on the way (the nearest-colour grid, the pair searches) it
// keeps to itself, so no worker waits for another to fill a table.
constexpr int kMaxWorkers = kMaxWorkerThreads;
struct WorkerCache {
    CandidateGrid grid;
    CandidateSets sets;
    PairCache pair_cache;
    BlockBytes edge_block;
};

// A line reads the errors of the line above up to one column beyond each block, and
// the line above writes them a block at a time, so it must be two blocks ahead.
constexpr int kBlocksAhead = 2;
// Every worker gets at least this many blocks of the picture: for fewer, starting it
// would cost more than it saves.
constexpr int kBlocksPerWorker = 512;
constexpr int kSpinsBeforeYielding = 2000;

// Each line in progress has a row of errors and a progress count in one of a ring of
// slots. A slot is taken again only after its last owner and the line below that are
// complete, which takes no waiting with one slot more than there are workers.
constexpr int kLineSlots = kMaxWorkers + 1;

// How far a line has got: (line index + 1) x kProgressPerLine + the end of its last
// finished block, or + kLineComplete. The count only grows, also when a slot passes to a
// later line, so a wait for an earlier owner is satisfied by every later one.
constexpr std::int32_t kProgressPerLine = 1024;
constexpr std::int32_t kLineComplete = kProgressPerLine - 1;
struct alignas(64) LineProgress {
    std::atomic<std::int32_t> count;
};

struct Wavefront {
    std::array<ErrorRow, kLineSlots> rows;
    std::array<LineProgress, kLineSlots> progress;
    std::atomic<int> next_line;
    std::atomic<std::int32_t> progress_lines_reported;
    std::atomic<int> workers_used;
};

}  // namespace

// Everything one picture's packing works in. Large enough that it would strain small
// stacks, so it lives on the heap; reusing it keeps the worker caches' pages at hand.
struct PackingContext {
    PackingJob job;
    std::array<WorkerCache, kMaxWorkers> worker_caches;
    Wavefront wavefront;
    ProcessorSet processors;
    PackingThreads threads;
};

namespace {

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

bool first_pass_diffuses(int dither) {
    return (dither & 1) != 0;
}
bool second_pass_diffuses(int dither) {
    return (dither & 2) != 0;
}
bool some_pass_diffuses(int dither) {
    return first_pass_diffuses(dither) || second_pass_diffuses(dither);
}

Colour palette_colour(const PaletteTable& palette, int number) {
    return {palette[3 * number], palette[3 * number + 1], palette[3 * number + 2]};
}

PaletteColours palette_colours(const PaletteTable& palette) {
    PaletteColours colours{};
    for (int i = 0; i < kPaletteEntries; ++i)
        colours[i] = palette_colour(palette, i);
    return colours;
}

RelativeDistances relative_distances(const PaletteColours& colours) {
    RelativeDistances forms{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        const Colour& c = colours[i];
        forms[i] = {60 * c.red, 118 * c.green, 22 * c.blue,
                    30 * c.red * c.red + 59 * c.green * c.green + 11 * c.blue * c.blue};
    }
    return forms;
}

inline std::int32_t relative_distance(const RelativeDistance& form, const Colour& colour) {
    return form.constant - form.red * colour.red - form.green * colour.green -
           form.blue * colour.blue;
}

RelativeDistance difference(const RelativeDistance& a, const RelativeDistance& b) {
    return {a.red - b.red, a.green - b.green, a.blue - b.blue, a.constant - b.constant};
}

PaletteDistanceMatrix build_distance_matrix(const PaletteColours& colours) {
    PaletteDistanceMatrix matrix{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        for (int j = 0; j < kPaletteEntries; ++j)
            matrix[i][j] = colour_distance(colours[i], colours[j]);
    }
    return matrix;
}

std::int64_t scale_weight(int raw, std::int64_t sum) {
    return raw * kFixedPointOne / sum;
}

constexpr std::int32_t square_distance(const SquareTable& table, int difference) {
    return table[static_cast<std::size_t>(difference < 0 ? -difference : difference)];
}

inline int cell_of(int red, int green, int blue) {
    return ((red >> kCellShape.red_bits) * kGreenCells + (green >> kCellShape.green_bits)) *
               kBlueCells +
           (blue >> kCellShape.blue_bits);
}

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

// The candidates in increasing order, with the lowest number winning ties, as in a search
// over all colours.
int nearest_candidate(const Colour& colour, const RelativeDistances& forms, CandidateMask mask) {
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

GridEntry grid_entry(CandidateSets& sets, CandidateMask mask) {
    if ((mask & (mask - 1)) == 0) return static_cast<GridEntry>(std::countr_zero(mask));
    for (int n = 0; n < sets.count; ++n) {
        if (sets.masks[n] == mask) return static_cast<GridEntry>(kFirstSet + n);
    }
    if (sets.count == kListedSets) return kUnlistedSet;
    sets.masks[sets.count] = mask;
    return static_cast<GridEntry>(kFirstSet + sets.count++);
}

inline int nearest_in_grid(const PackingJob& job, WorkerCache& cache, const Colour& colour) {
    GridEntry& entry = cache.grid[cell_of(colour.red, colour.green, colour.blue)];
    if (entry == kUnbuilt) {
        const CandidateMask mask =
            cell_candidates(job.cell_bounds, colour.red, colour.green, colour.blue);
        entry = grid_entry(cache.sets, mask);
    }
    if (entry < kFirstSet) return entry;
    const CandidateMask mask = entry == kUnlistedSet ? cell_candidates(job.cell_bounds, colour.red,
                                                                       colour.green, colour.blue)
                                                     : cache.sets.masks[entry - kFirstSet];
    return nearest_candidate(colour, job.relative, mask);
}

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

// The first pair reaching the lowest sum: the same pair that a search stopping at the first
// sum of 0 finds, since no sum is below 0.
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

std::uint64_t colour_counts(const FirstPassColours& colours) {
    std::uint64_t counts = 0;
    for (int c : colours)
        counts += std::uint64_t{1} << (4 * c);
    return counts;
}

std::size_t pair_cache_slot(std::uint64_t counts) {
    return static_cast<std::size_t>((counts * 0x9E3779B97F4A7C15ULL) >> (64 - kPairCacheBits));
}

ColourPair choose_pair(const PackingJob& job, WorkerCache& cache, const FirstPassColours& colours) {
    const std::uint64_t counts = colour_counts(colours);
    PairCacheEntry& entry = cache.pair_cache[pair_cache_slot(counts)];
    if (entry.colour_counts != counts) entry = {counts, search_pair(job.pair_table, colours)};
    return entry.pair;
}

// Columns beside the picture read as black.
const std::uint8_t* block_pixels(const PackingJob& job, WorkerCache& cache,
                                 const std::uint8_t* line, int x0) {
    const int first = x0 - job.placement.left_margin;
    if (first >= 0 && first + kBlockWidth <= job.width) {
        return line + 3 * static_cast<std::size_t>(first);
    }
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

struct NoiseShifts {
    std::int32_t diagonal;
    std::int32_t straight;
};

// The diagonal shift takes the first draw, the straight shift the second.
inline NoiseShifts draw_noise_shifts(NoiseState& state, std::uint32_t noise) {
    const auto diagonal_draw = static_cast<std::uint32_t>(noise_random(state));
    const auto straight_draw = static_cast<std::uint32_t>(noise_random(state));
    return {
        static_cast<std::int32_t>((diagonal_draw & kNoiseMask) * noise / kDiagonalNoiseDivisor),
        static_cast<std::int32_t>((straight_draw & kNoiseMask) * noise / kStraightNoiseDivisor)};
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

void plain_first_pass(const PackingJob& job, WorkerCache& cache, const std::uint8_t* pixels,
                      FirstPassColours& colours) {
    for (int k = 0; k < kBlockWidth; ++k)
        colours[k] = nearest_in_grid(job, cache, pixel_colour(pixels, k));
}

// The error of each pixel goes on to the next in a local as well as into the row.
template <typename Sum>
void diffused_first_pass(const PackingJob& job, LineWork& work, const std::uint8_t* pixels, int x0,
                         FirstPassColours& colours) {
    const BaseWeights<Sum> weights = base_weights<Sum>(job.weights);
    ErrorRow& current = work.current;
    const ErrorRow& previous = work.previous;
    Colour left_error = current[x0];
    NoiseState noise = work.noise;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int x = x0 + k;
        const Colour colour = diffuse(pixel_colour(pixels, k), left_error, &previous[x], weights,
                                      draw_noise_shifts(noise, job.noise));
        colours[k] = nearest_in_grid(job, work.cache, colour);
        left_error = colour_error(colour, job.colours[colours[k]]);
        // A second pass that diffuses replaces these errors before anything else reads them.
        if (!second_pass_diffuses(job.dither)) current[x + 1] = left_error;
    }
    work.noise = noise;
}

// Pixels are taken from the left, so the first pixel ends in bit 7.
template <typename Sum>
std::uint8_t diffused_pattern(const PackingJob& job, LineWork& work, const std::uint8_t* pixels,
                              int x0, ColourPair pair) {
    const BaseWeights<Sum> weights = base_weights<Sum>(job.weights);
    // Below 0 where the pixel is nearer to A than to B; ties go to B.
    const RelativeDistance split = difference(job.relative[pair.a], job.relative[pair.b]);
    const std::array<const Colour*, 2> chosen = {&job.colours[pair.b], &job.colours[pair.a]};
    ErrorRow& current = work.current;
    const ErrorRow& previous = work.previous;
    Colour left_error = current[x0];
    NoiseState noise = work.noise;
    unsigned pattern = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int x = x0 + k;
        const Colour colour = diffuse(pixel_colour(pixels, k), left_error, &previous[x], weights,
                                      draw_noise_shifts(noise, job.noise));
        const unsigned takes_a = relative_distance(split, colour) < 0 ? 1 : 0;
        pattern = pattern << 1 | takes_a;
        // Indexed rather than chosen by a condition: the choice follows the picture and
        // would defeat branch prediction.
        left_error = colour_error(colour, *chosen[takes_a]);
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

template <typename Sum>
void pack_block(const PackingJob& job, LineWork& work, const std::uint8_t* line, int x0) {
    const std::uint8_t* pixels = block_pixels(job, work.cache, line, x0);
    FirstPassColours colours;
    if (first_pass_diffuses(job.dither)) {
        diffused_first_pass<Sum>(job, work, pixels, x0, colours);
    } else {
        plain_first_pass(job, work.cache, pixels, colours);
    }
    const ColourPair pair = choose_pair(job, work.cache, colours);
    work.colour_bytes[static_cast<std::size_t>(x0 / kBlockWidth)] =
        static_cast<std::uint8_t>(pair.a * 16 + pair.b);
    const std::uint8_t pattern = second_pass_diffuses(job.dither)
                                     ? diffused_pattern<Sum>(job, work, pixels, x0, pair)
                                     : plain_pattern(job, colours, pair);
    work.pattern_bytes[static_cast<std::size_t>(x0 / kBlockWidth)] = pattern;
}

std::uint64_t draws_per_block(int dither) {
    const int diffusing_passes =
        (first_pass_diffuses(dither) ? 1 : 0) + (second_pass_diffuses(dither) ? 1 : 0);
    return static_cast<std::uint64_t>(kNoiseDrawsPerPixel * kBlockWidth * diffusing_passes);
}

// The generator advanced by any number of draws at once: n steps of x -> m x + c are
// x -> m^n x + c (m^(n-1) + ... + 1), built by squaring. Every line's draws are known in
// advance, so each line starts from its own state and lines need not run in order.
NoiseState advance_noise(NoiseState state, std::uint64_t draws) {
    std::uint64_t multiplier = 1;
    std::uint64_t increment = 0;
    std::uint64_t step_multiplier = kNoiseMultiplier;
    std::uint64_t step_increment = kNoiseIncrement;
    for (; draws != 0; draws >>= 1) {
        if ((draws & 1) != 0) {
            multiplier *= step_multiplier;
            increment = increment * step_multiplier + step_increment;
        }
        step_increment = step_increment * step_multiplier + step_increment;
        step_multiplier *= step_multiplier;
    }
    return {state.seed * multiplier + increment};
}

std::int32_t progress_count(int index, int columns) {
    return (index + 1) * kProgressPerLine + columns;
}

LineProgress& line_progress(Wavefront& wavefront, int index) {
    return wavefront.progress[static_cast<std::size_t>(index % kLineSlots)];
}

// The slot before line 0's is all zeros when the picture starts, as the errors above the
// first line must be.
ErrorRow& line_errors(Wavefront& wavefront, int index) {
    return wavefront.rows[static_cast<std::size_t>(index % kLineSlots)];
}

int index_above(int index) {
    return index + kLineSlots - 1;
}

// A line usually waits for the one above for less than a block's time, far less than
// sleeping and being woken would take, so a waiting worker spins. After a while it lets
// other threads run between looks, in case the one it waits for shares its processor.
// True when the wait was long enough to yield.
bool wait_for_count(const std::atomic<std::int32_t>& count, std::int32_t target) {
    for (int spin = 0; spin < kSpinsBeforeYielding; ++spin) {
        if (count.load(std::memory_order_acquire) >= target) return false;
        pause_briefly();
    }
    while (count.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
    return true;
}

void publish_progress(LineProgress& progress, std::int32_t count) {
    progress.count.store(count, std::memory_order_release);
}

// Blocks run from the one holding the picture's first column up to the last that starts
// inside both the picture and the area. Within a tile the cell lines of one area line lie
// 8 bytes apart, so two offsets serve the whole line.
template <typename Sum>
bool pack_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index) {
    const int y = job.placement.top_margin + index;
    const int left_tile = cell_line_offset(0, y);
    const int right_tile = cell_line_offset(kTileWidth, y) - kTileWidth;
    const std::uint8_t* line =
        job.image + 3 * static_cast<std::size_t>(index) * static_cast<std::size_t>(job.width);
    LineWork work{
        cache,
        line_errors(wavefront, index),
        line_errors(wavefront, index_above(index)),
        advance_noise(job.first_line_noise, job.draws_per_line * static_cast<std::uint64_t>(index)),
        {},
        {}};
    const bool waits = index > 0 && some_pass_diffuses(job.dither);
    const LineProgress& above = line_progress(wavefront, index_above(index));
    LineProgress& own = line_progress(wavefront, index);
    bool yielded = false;
    for (int x0 = job.first_block; x0 < job.blocks_end; x0 += kBlockWidth) {
        if (waits) {
            const int needed = std::min(x0 + kBlocksAhead * kBlockWidth, job.blocks_end);
            yielded = wait_for_count(above.count, progress_count(index - 1, needed)) || yielded;
        }
        pack_block<Sum>(job, work, line, x0);
        publish_progress(own, progress_count(index, x0 + kBlockWidth));
    }
    ScreenImage& screen = *job.screen;
    for (int x0 = job.first_block; x0 < job.blocks_end; x0 += kBlockWidth) {
        const int offset = (x0 < kTileWidth ? left_tile : right_tile) + x0;
        const auto block = static_cast<std::size_t>(x0 / kBlockWidth);
        screen[static_cast<std::size_t>(offset)] = work.colour_bytes[block];
        screen[static_cast<std::size_t>(offset + kPlaneBytes)] = work.pattern_bytes[block];
    }
    return yielded;
}

// Lines beyond the area are dropped.
int packed_height(int height, int top_margin) {
    if (height > kAreaHeight - top_margin) return kAreaHeight - top_margin;
    return std::max(height, 0);
}

// Lines may finish out of order (without diffusion nothing ties them), but progress is
// reported for them in order, one report at a time.
bool report_progress_in_turn(const PackingJob& job, Wavefront& wavefront, int index) {
    const int turn = index / kProgressInterval;
    std::atomic<std::int32_t>& reported = wavefront.progress_lines_reported;
    const bool yielded = wait_for_count(reported, turn);
    if (job.progress.report != nullptr) job.progress.report(job.progress.user, index, job.height);
    reported.store(turn + 1, std::memory_order_release);
    return yielded;
}

void reset_cache(WorkerCache& cache) {
    cache.grid.fill(kUnbuilt);
    cache.sets.count = 0;
    cache.pair_cache.fill({});
}

// A line's slot is reused only once both the slot's previous owner and the line that read
// that owner's errors are complete (without diffusion lines finish in any order).
bool wait_for_slot(Wavefront& wavefront, int index) {
    bool yielded = false;
    for (const int earlier : {index - kLineSlots, index - kLineSlots + 1}) {
        if (earlier >= 0) {
            yielded = wait_for_count(line_progress(wavefront, earlier).count,
                                     progress_count(earlier, kLineComplete)) ||
                      yielded;
        }
    }
    return yielded;
}

// True when a worker should stop after its line. One that waited long enough to yield,
// and meanwhile lost its processor to another thread, has more threads around it than
// free processors (a host that pauses the whole machine a moment takes no processor
// away); the lines it leaves go to the others. The calling thread, worker 0, stays.
bool worker_retires(int worker, bool yielded, long& switches) {
    if (!yielded || worker == 0) return false;
    const long now = involuntary_switches();
    if (now > switches) return true;
    switches = now;
    return false;
}

// True when some wait for another line lasted long enough to yield.
bool pack_next_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index) {
    bool yielded = wait_for_slot(wavefront, index);
    if (job.small_sums) {
        yielded = pack_line<std::int32_t>(job, wavefront, cache, index) || yielded;
    } else {
        yielded = pack_line<std::int64_t>(job, wavefront, cache, index) || yielded;
    }
    publish_progress(line_progress(wavefront, index), progress_count(index, kLineComplete));
    if (index % kProgressInterval == 0)
        yielded = report_progress_in_turn(job, wavefront, index) || yielded;
    return yielded;
}

// Takes the next line not yet taken until none is left.
void pack_lines(PackingContext& context, int worker) {
    const PackingJob& job = context.job;
    Wavefront& wavefront = context.wavefront;
    WorkerCache& cache = context.worker_caches[static_cast<std::size_t>(worker)];
    reset_cache(cache);
    long switches = worker != 0 ? involuntary_switches() : 0;
    bool counted = false;
    for (;;) {
        const int index = wavefront.next_line.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.height) return;
        if (!counted) wavefront.workers_used.fetch_add(1, std::memory_order_relaxed);
        counted = true;
        const bool yielded = pack_next_line(job, wavefront, cache, index);
        if (worker_retires(worker, yielded, switches)) return;
    }
}

// Processors that nothing else is using now: when many programs run side by side (a
// batch under xargs -P), more threads would only wait for one another.
int available_processors(const ProcessorSet& allowed) {
    return std::max(allowed.count - (runnable_threads() - 1), 1);
}

void run_worker(void* context, int worker) {
    pack_lines(*static_cast<PackingContext*>(context), worker);
}

void start_wavefront(Wavefront& wavefront) {
    for (ErrorRow& row : wavefront.rows)
        row.fill({});
    for (LineProgress& progress : wavefront.progress)
        progress.count.store(0, std::memory_order_relaxed);
    wavefront.next_line.store(0, std::memory_order_relaxed);
    wavefront.progress_lines_reported.store(0, std::memory_order_relaxed);
    wavefront.workers_used.store(0, std::memory_order_relaxed);
}

// Everything of the previous picture goes except the generator state.
void start_job(PackingJob& job, Wavefront& wavefront, const PaletteTable& palette) {
    job.colours = palette_colours(palette);
    job.relative = relative_distances(job.colours);
    job.cell_bounds = build_cell_bounds(job.colours);
    job.matrix = build_distance_matrix(job.colours);
    job.pair_table = build_pair_table(job.matrix);
    const int left = job.placement.left_margin;
    job.first_block = left / kBlockWidth * kBlockWidth;
    job.blocks_end =
        std::min(kAreaWidth, (left + job.width + kBlockWidth - 1) / kBlockWidth * kBlockWidth);
    job.draws_per_line =
        draws_per_block(job.dither) *
        static_cast<std::uint64_t>((job.blocks_end - job.first_block) / kBlockWidth);
    start_wavefront(wavefront);
}

}  // namespace

void init_distance_tables() {}

std::int32_t colour_distance(const Colour& a, const Colour& b) {
    return square_distance(kRedSquares, a.red - b.red) +
           square_distance(kGreenSquares, a.green - b.green) +
           square_distance(kBlueSquares, a.blue - b.blue);
}

int nearest_colour(int red, int green, int blue, const PaletteTable& palette) {
    const PaletteColours colours = palette_colours(palette);
    const Colour colour = {red, green, blue};
    const CandidateMask mask = cell_candidates(build_cell_bounds(colours), red, green, blue);
    return nearest_candidate(colour, relative_distances(colours), mask);
}

// The sum and the quotients are taken in 64 bits, so no raw weights overflow.
DiffusionWeights normalise_weights(const std::array<int, 4>& raw) {
    const std::int64_t sum = std::int64_t{raw[0]} + raw[1] + raw[2] + raw[3];
    if (sum == 0) return kDefaultWeights;
    return {scale_weight(raw[0], sum), scale_weight(raw[1], sum), scale_weight(raw[2], sum),
            scale_weight(raw[3], sum)};
}

// A picture larger than the box in one dimension starts at its edge in that dimension.
Placement compute_placement(int centre, int width, int height) {
    if (centre == 0) return {0, 0};
    int box_width = kTileWidth;
    int box_height = kTileHeight;
    if (centre == 2) {
        box_width = kAreaWidth;
        box_height = 2 * kTileHeight;
    } else if (centre == 3) {
        box_width = kAreaWidth;
        box_height = kAreaHeight;
    }
    return {box_width >= width ? (box_width - width) / 2 : 0,
            box_height >= height ? (box_height - height) / 2 : 0};
}

std::int32_t noise_random(NoiseState& state) {
    state.seed = state.seed * kNoiseMultiplier + kNoiseIncrement;
    return static_cast<std::int32_t>((state.seed >> 16) & 0x7FFFFFFF);
}

void PackingContextDeleter::operator()(PackingContext* context) const {
    delete context;
}

PackingContextHandle create_packing_context() {
    return PackingContextHandle(new (std::nothrow) PackingContext);
}

void set_packing_threads(PackingContext& context, PackingThreads threads) {
    context.threads = threads;
}

int workers_used(const PackingContext& context) {
    return context.wavefront.workers_used.load(std::memory_order_relaxed);
}

// Diffusing lines can run at most one for every two blocks of a line side by side.
int worker_count(int blocks_per_line, int lines, int dither, int processors, int limit) {
    const std::int64_t blocks = std::int64_t{blocks_per_line} * lines;
    const std::int64_t side_by_side =
        some_pass_diffuses(dither) ? blocks_per_line / kBlocksAhead : kMaxWorkers;
    const std::int64_t most = limit > 0 ? limit : kMaxWorkers;
    const std::int64_t count =
        std::min({blocks / kBlocksPerWorker, side_by_side, std::int64_t{processors},
                  std::int64_t{kMaxWorkers}, most});
    return static_cast<int>(std::max<std::int64_t>(count, 1));
}

int quantise_picture(PackingContext& context, const std::uint8_t* image, int width, int height,
                     const PackingSettings& settings, NoiseState& noise, ScreenImage& screen,
                     PackingProgress progress) {
    PackingJob& job = context.job;
    job.image = image;
    job.width = width;
    job.dither = settings.dither;
    job.noise = static_cast<std::uint32_t>(std::clamp(settings.noise, 0, kMaxNoise));
    job.weights = normalise_weights(settings.weights);
    job.small_sums = sums_stay_small(job.weights, job.noise);
    job.placement = compute_placement(settings.centre, width, height);
    job.screen = &screen;
    job.progress = progress;
    start_job(job, context.wavefront, *settings.palette);
    clear_screen_image(screen);
    job.height = packed_height(height, job.placement.top_margin);
    job.first_line_noise = noise;
    context.processors = allowed_processors();
    const int processors = context.threads.processors > 0
                               ? context.threads.processors
                               : available_processors(context.processors);
    const int workers = worker_count((job.blocks_end - job.first_block) / kBlockWidth, job.height,
                                     job.dither, processors, context.threads.limit);
    run_workers(workers, context.processors, run_worker, &context);
    noise = advance_noise(job.first_line_noise,
                          job.draws_per_line * static_cast<std::uint64_t>(job.height));
    return job.height;
}
