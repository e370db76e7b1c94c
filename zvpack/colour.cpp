// The colour distances and the palette's tables derived from them.
#include "zvpack/colour.h"

#include <cstddef>

namespace {

using SquareTable = std::array<std::int32_t, 256>;

// Entry c holds weight * c * c. The largest, 59 * 255 * 255 = 3836475, fits 32 bits, and so does
// the sum of one entry from each of the three tables, at most 6502500.
constexpr SquareTable build_square_table(std::int32_t weight) {
    SquareTable table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = weight * c * c;
    return table;
}

constexpr SquareTable kRedSquares = build_square_table(30);

constexpr SquareTable kGreenSquares = build_square_table(59);

constexpr SquareTable kBlueSquares = build_square_table(11);

// A square has no sign, so the absolute difference is the index. The difference must lie within
// -255 to 255, which holds when both channels are 0 to 255.
constexpr std::int32_t square_distance(const SquareTable& table, int difference) {
    return table[static_cast<std::size_t>(difference < 0 ? -difference : difference)];
}

Colour palette_colour(const PaletteTable& palette, int number) {
    return {palette[3 * number], palette[3 * number + 1], palette[3 * number + 2]};
}

}  // namespace

// For (10, 0, 0) and (7, 2, 0) this gives 30 * 9 + 59 * 4 = 506.
std::int32_t colour_distance(const Colour& a, const Colour& b) {
    return square_distance(kRedSquares, a.red - b.red) +
           square_distance(kGreenSquares, a.green - b.green) +
           square_distance(kBlueSquares, a.blue - b.blue);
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
        // The factors are twice the weights, from expanding the squares. The entry (1, 2, 3) gets
        // {60, 236, 66, 365}; for that same colour the form yields 365 - 60 - 472 - 198 = -365,
        // the distance 0 less the shared part 365.
        forms[i] = {60 * c.red, 118 * c.green, 22 * c.blue,
                    30 * c.red * c.red + 59 * c.green * c.green + 11 * c.blue * c.blue};
    }
    return forms;
}

PaletteDistanceMatrix build_distance_matrix(const PaletteColours& colours) {
    PaletteDistanceMatrix matrix{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        for (int j = 0; j < kPaletteEntries; ++j)
            matrix[i][j] = colour_distance(colours[i], colours[j]);
    }
    return matrix;
}
