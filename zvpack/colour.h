#pragma once

// Colours as the quantiser computes with them, and the distances it measures between
// them: the weighted squared difference 30 dr^2 + 59 dg^2 + 11 db^2, and a form of it
// relative to one palette entry that orders the entries with three products.
#include <array>
#include <cstdint>

#include "common/palettes.h"

struct Colour {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
};

inline constexpr int kFirstChosenColour = 1;
inline constexpr int kLastColour = kPaletteEntries - 1;
inline constexpr std::int32_t kFarBeyondAnyDistance = 1000000000;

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

// 30 dr^2 + 59 dg^2 + 11 db^2 through constant tables.
std::int32_t colour_distance(const Colour& a, const Colour& b);

PaletteColours palette_colours(const PaletteTable& palette);
RelativeDistances relative_distances(const PaletteColours& colours);
PaletteDistanceMatrix build_distance_matrix(const PaletteColours& colours);

inline std::int32_t relative_distance(const RelativeDistance& form, const Colour& colour) {
    return form.constant - form.red * colour.red - form.green * colour.green -
           form.blue * colour.blue;
}

inline RelativeDistance difference(const RelativeDistance& a, const RelativeDistance& b) {
    return {a.red - b.red, a.green - b.green, a.blue - b.blue, a.constant - b.constant};
}
