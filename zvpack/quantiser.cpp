#include "zvpack/quantiser.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

using SquareTable = std::array<std::int32_t, 256>;

struct SquareTables {
    SquareTable red;
    SquareTable green;
    SquareTable blue;
};

SquareTables square_tables;
NoiseState program_noise;

// Entry x + 1 holds the error of area column x; entries 0 and 481 stay 0, so neighbours
// beyond the area edges contribute nothing.
constexpr int kErrorRowEntries = kAreaWidth + 2;
using ErrorRow = std::array<Colour, kErrorRowEntries>;

// The current line's row and the previous line's row; they swap after every line.
struct ErrorRows {
    std::array<ErrorRow, 2> rows;
    int current_index;
};

using PaletteDistanceMatrix =
    std::array<std::array<std::int32_t, kPaletteEntries>, kPaletteEntries>;

constexpr int kBlockWidth = 8;
constexpr int kFirstChosenColour = 1;
constexpr int kLastColour = kPaletteEntries - 1;
constexpr std::int32_t kFarBeyondAnyDistance = 1000000000;
constexpr int kMaxNoise = 100;
constexpr int kNoiseMask = 4095;
constexpr int kDiagonalNoiseDivisor = 100;
constexpr int kStraightNoiseDivisor = 20;
constexpr std::int32_t kUndampedError = 32;
constexpr int kFixedPointBits = 16;
constexpr std::int64_t kFixedPointOne = std::int64_t{1} << kFixedPointBits;
constexpr int kProgressInterval = 8;
constexpr char kBackspace = '\b';

constexpr DiffusionWeights kDefaultWeights = {28672, 20480, 12288, 4096};

constexpr std::array<std::int32_t Colour::*, 3> kChannels = {&Colour::red, &Colour::green,
                                                             &Colour::blue};

struct ColourPair {
    int a;
    int b;
};

using FirstPassColours = std::array<int, kBlockWidth>;

// What the lines of one picture share.
struct PackingJob {
    const std::uint8_t* image;
    int width;
    int height;
    const PaletteTable* palette;
    int dither;
    int noise;
    DiffusionWeights weights;
    Placement placement;
    PaletteDistanceMatrix matrix;
    ErrorRows error_rows;
    ScreenImage* screen;
};

bool first_pass_diffuses(int dither) {
    return (dither & 1) != 0;
}
bool second_pass_diffuses(int dither) {
    return (dither & 2) != 0;
}

ErrorRow& current_row(ErrorRows& rows) {
    return rows.rows[rows.current_index];
}
ErrorRow& previous_row(ErrorRows& rows) {
    return rows.rows[1 - rows.current_index];
}
void swap_row_roles(ErrorRows& rows) {
    rows.current_index = 1 - rows.current_index;
}

Colour palette_colour(const PaletteTable& palette, int number) {
    return {palette[3 * number], palette[3 * number + 1], palette[3 * number + 2]};
}

PaletteDistanceMatrix build_distance_matrix(const PaletteTable& palette) {
    PaletteDistanceMatrix matrix{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        for (int j = 0; j < kPaletteEntries; ++j) {
            matrix[i][j] = colour_distance(palette_colour(palette, i), palette_colour(palette, j));
        }
    }
    return matrix;
}

std::int64_t scale_weight(int raw, std::int64_t sum) {
    return raw * kFixedPointOne / sum;
}

// Columns beside the picture in a block read as black.
Colour source_colour(const PackingJob& job, int x, int y) {
    const int column = x - job.placement.left_margin;
    if (column < 0 || column >= job.width) return {0, 0, 0};
    const std::size_t row = static_cast<std::size_t>(y - job.placement.top_margin);
    const std::uint8_t* pixel =
        job.image + 3 * (row * static_cast<std::size_t>(job.width) + column);
    return {pixel[2], pixel[1], pixel[0]};
}

std::int32_t clamp_channel(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 255));
}

DiffusionWeights noisy_weights(const DiffusionWeights& weights, int noise) {
    // The diagonal shift takes the first draw, the straight shift the second.
    const std::int64_t diagonal_shift =
        ((noise_random() & kNoiseMask) * noise) / kDiagonalNoiseDivisor;
    const std::int64_t straight_shift =
        ((noise_random() & kNoiseMask) * noise) / kStraightNoiseDivisor;
    return {weights.left_weight - straight_shift, weights.up_weight + straight_shift,
            weights.up_right_weight - diagonal_shift, weights.up_left_weight + diagonal_shift};
}

// Weights from extreme raw values reach 2^47 and errors lie within -192..191, so the
// 64-bit sums stay below 2^57.
Colour diffuse(Colour colour, int x, ErrorRows& rows, const DiffusionWeights& weights, int noise) {
    const DiffusionWeights shifted = noisy_weights(weights, noise);
    const ErrorRow& current = current_row(rows);
    const ErrorRow& previous = previous_row(rows);
    for (std::int32_t Colour::*channel : kChannels) {
        const std::int64_t sum = shifted.left_weight * (current[x].*channel) +
                                 shifted.up_left_weight * (previous[x].*channel) +
                                 shifted.up_weight * (previous[x + 1].*channel) +
                                 shifted.up_right_weight * (previous[x + 2].*channel);
        colour.*channel = clamp_channel(colour.*channel + (sum >> kFixedPointBits));
    }
    return colour;
}

std::int32_t damp_error(std::int32_t error) {
    if (error < -kUndampedError || error > kUndampedError) return (3 * error) >> 2;
    return error;
}

Colour colour_error(const Colour& colour, const Colour& chosen) {
    return {damp_error(colour.red - chosen.red), damp_error(colour.green - chosen.green),
            damp_error(colour.blue - chosen.blue)};
}

void first_pass(PackingJob& job, int x0, int y, FirstPassColours& colours) {
    for (int k = 0; k < kBlockWidth; ++k) {
        const int x = x0 + k;
        Colour colour = source_colour(job, x, y);
        if (first_pass_diffuses(job.dither)) {
            colour = diffuse(colour, x, job.error_rows, job.weights, job.noise);
        }
        colours[k] = nearest_colour(colour.red, colour.green, colour.blue, *job.palette);
        if (first_pass_diffuses(job.dither)) {
            current_row(job.error_rows)[x + 1] =
                colour_error(colour, palette_colour(*job.palette, colours[k]));
        }
    }
}

std::int32_t pair_sum(const PaletteDistanceMatrix& matrix, const FirstPassColours& colours, int i,
                      int j) {
    std::int32_t sum = 0;
    for (int c : colours)
        sum += std::min(matrix[c][i], matrix[c][j]);
    return sum;
}

ColourPair choose_pair(const PaletteDistanceMatrix& matrix, const FirstPassColours& colours) {
    std::int32_t best_sum = kFarBeyondAnyDistance;
    ColourPair pair = {0, 0};
    for (int i = kFirstChosenColour; i < kLastColour; ++i) {
        for (int j = i + 1; j <= kLastColour; ++j) {
            const std::int32_t sum = pair_sum(matrix, colours, i, j);
            if (sum < best_sum) {
                best_sum = sum;
                pair = {i, j};
                if (sum == 0) return pair;
            }
        }
    }
    return pair;
}

std::uint8_t pixel_bit(int k) {
    return static_cast<std::uint8_t>(0x80 >> k);
}

std::uint8_t diffused_pattern(PackingJob& job, int x0, int y, ColourPair pair) {
    const Colour colour_a = palette_colour(*job.palette, pair.a);
    const Colour colour_b = palette_colour(*job.palette, pair.b);
    std::uint8_t pattern = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const int x = x0 + k;
        const Colour colour =
            diffuse(source_colour(job, x, y), x, job.error_rows, job.weights, job.noise);
        const bool takes_a = colour_distance(colour, colour_a) < colour_distance(colour, colour_b);
        if (takes_a) pattern |= pixel_bit(k);
        current_row(job.error_rows)[x + 1] = colour_error(colour, takes_a ? colour_a : colour_b);
    }
    return pattern;
}

std::uint8_t plain_pattern(const PackingJob& job, const FirstPassColours& colours,
                           ColourPair pair) {
    const Colour colour_a = palette_colour(*job.palette, pair.a);
    const Colour colour_b = palette_colour(*job.palette, pair.b);
    std::uint8_t pattern = 0;
    for (int k = 0; k < kBlockWidth; ++k) {
        const Colour colour = palette_colour(*job.palette, colours[k]);
        if (colour_distance(colour, colour_a) < colour_distance(colour, colour_b)) {
            pattern |= pixel_bit(k);
        }
    }
    return pattern;
}

void pack_block(PackingJob& job, int x0, int y) {
    FirstPassColours colours{};
    first_pass(job, x0, y, colours);
    const ColourPair pair = choose_pair(job.matrix, colours);
    const int offset = cell_line_offset(x0, y);
    (*job.screen)[offset] = static_cast<std::uint8_t>(pair.a * 16 + pair.b);
    const std::uint8_t pattern = second_pass_diffuses(job.dither)
                                     ? diffused_pattern(job, x0, y, pair)
                                     : plain_pattern(job, colours, pair);
    (*job.screen)[offset + kPlaneBytes] = pattern;
}

// Blocks run from the one holding the picture's first column up to the last that starts
// inside both the picture and the area.
void pack_line(PackingJob& job, int y) {
    const int left = job.placement.left_margin;
    for (int x0 = left / kBlockWidth * kBlockWidth; x0 < kAreaWidth && x0 - left < job.width;
         x0 += kBlockWidth) {
        pack_block(job, x0, y);
    }
}

// Lines beyond the area are dropped.
int packed_height(int height, int top_margin) {
    if (height > kAreaHeight - top_margin) return kAreaHeight - top_margin;
    return height;
}

void print_progress(int lines_done, int height) {
    const unsigned percent = static_cast<unsigned>(lines_done * 100 / height);
    std::printf("%c%c%c%c%3u%%", kBackspace, kBackspace, kBackspace, kBackspace, percent);
    std::fflush(stdout);
}

}  // namespace

void init_distance_tables() {
    for (int c = 0; c < 256; ++c) {
        square_tables.red[c] = 30 * c * c;
        square_tables.green[c] = 59 * c * c;
        square_tables.blue[c] = 11 * c * c;
    }
}

std::int32_t colour_distance(const Colour& a, const Colour& b) {
    return square_tables.red[std::abs(a.red - b.red)] +
           square_tables.green[std::abs(a.green - b.green)] +
           square_tables.blue[std::abs(a.blue - b.blue)];
}

int nearest_colour(int red, int green, int blue, const PaletteTable& palette) {
    std::int32_t best_distance = kFarBeyondAnyDistance;
    int result = 0;
    for (int i = kFirstChosenColour; i <= kLastColour; ++i) {
        const std::int32_t d = colour_distance({red, green, blue}, palette_colour(palette, i));
        if (d < best_distance) {
            if (d == 0) return i;
            best_distance = d;
            result = i;
        }
    }
    return result;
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
    state.seed = state.seed * 0x5DEECE66DULL + 11;
    return static_cast<std::int32_t>((state.seed >> 16) & 0x7FFFFFFF);
}

std::int32_t noise_random() {
    return noise_random(program_noise);
}

void reset_noise_state() {
    program_noise = NoiseState{};
}

int quantise_picture(const std::uint8_t* image, int width, int height, const PaletteTable& palette,
                     int dither, const std::array<int, 4>& weights, int noise, int centre,
                     ScreenImage& screen) {
    PackingJob job{};
    job.image = image;
    job.width = width;
    job.palette = &palette;
    job.dither = dither;
    job.noise = std::clamp(noise, 0, kMaxNoise);
    job.weights = normalise_weights(weights);
    job.placement = compute_placement(centre, width, height);
    job.screen = &screen;
    std::printf("OK\n Converting bitmap data...   0%%");
    std::fflush(stdout);
    job.error_rows = ErrorRows{};
    job.matrix = build_distance_matrix(palette);
    clear_screen_image(screen);
    job.height = packed_height(height, job.placement.top_margin);
    const int top = job.placement.top_margin;
    for (int y = top; y < top + job.height; ++y) {
        pack_line(job, y);
        swap_row_roles(job.error_rows);
        if ((y - top) % kProgressInterval == 0) print_progress(y - top, job.height);
    }
    std::printf("%c%c%c%c100%%", kBackspace, kBackspace, kBackspace, kBackspace);
    return job.height;
}
