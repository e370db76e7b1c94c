#pragma once

#include <array>
#include <cstdint>

// 16 entries of red, green, blue; entry n holds colour number n. Colour 0 is the
// transparent colour, colour 1 is black in every built-in table.
using PaletteTable = std::array<std::uint8_t, 48>;

inline constexpr int kPaletteEntries = 16;
inline constexpr int kBuiltinPaletteCount = 4;

extern const std::array<PaletteTable, kBuiltinPaletteCount> builtin_palettes;
// The names the usage texts give the tables, in the order of their numbers.
extern const std::array<const char*, kBuiltinPaletteCount> palette_names;

// The table for an option value; the value is taken as unsigned, so anything above 3,
// negative values included, selects table 0.
const PaletteTable& select_palette(int value);

// Copies entry background into entry 0, so that colour 0 shows in that colour; a number
// outside the table changes nothing.
void apply_background_colour(PaletteTable& palette, int background);
