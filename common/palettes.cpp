/*
 * Holds the built-in palettes as constant tables of red, green and blue bytes, with display names
 * in the same order. A number picks a table by reference, and a chosen entry can then be copied
 * over entry 0 as the background. Since the built-in tables are const, that second step needs a
 * copy of the selected one.
 */
#include "common/palettes.h"

#include <cstring>

// clang-format off
const std::array<PaletteTable, kBuiltinPaletteCount> builtin_palettes = {{
    {  0,   0,   0,    0,   0,   0,   71, 183,  59,  124, 207, 111,
      93,  78, 255,  128, 114, 255,  182,  98,  71,   93, 200, 237,
     215, 107,  72,  251, 143, 108,  195, 205,  65,  211, 218, 118,
      62, 159,  47,  182, 100, 199,  204, 204, 204,  255, 255, 255},
    {  0,   0,   0,    0,   0,   0,   32, 192,  32,   96, 224,  96,
      32,  32, 224,   64,  96, 224,  160,  32,  32,   64, 192, 224,
     224,  32,  32,  224,  96,  96,  192, 192,  32,  192, 192, 128,
      32, 128,  32,  192,  64, 160,  160, 160, 160,  224, 224, 224},
    {  0,   0,   0,    0,   0,   0,  136, 136, 136,  172, 172, 172,
     102, 102, 102,  134, 134, 134,  120, 120, 120,  172, 172, 172,
     136, 136, 136,  172, 172, 172,  187, 187, 187,  205, 205, 205,
     118, 118, 118,  135, 135, 135,  204, 204, 204,  255, 255, 255},
    {  0,   0,   0,    0,   0,   0,  144, 144, 144,  195, 195, 195,
      60,  60,  60,  115, 115, 115,   80,  80,  80,  178, 178, 178,
     102, 102, 102,  153, 153, 153,  198, 198, 198,  211, 211, 211,
     100, 100, 100,  129, 129, 129,  182, 182, 182,  255, 255, 255},
}};
// clang-format on

const std::array<const char*, kBuiltinPaletteCount> palette_names = {
    "original", "V9938", "original/black and white", "V9938/black and white"};

// The cast turns negative numbers into huge ones, so a single comparison sends both -1 and too
// large a number to palette 0.
const PaletteTable& select_palette(int value) {
    const auto number = static_cast<unsigned>(value);
    return builtin_palettes[number < kBuiltinPaletteCount ? number : 0];
}

// A number outside the table leaves the palette unchanged. Background 4 of the first palette
// copies bytes 12 to 14, 93, 78 and 255, to the front; entry 4 keeps its colour. Background 0
// copies the entry onto itself, which memmove permits.
void apply_background_colour(PaletteTable& palette, int background) {
    if (background < 0 || background >= kPaletteEntries) return;
    std::memmove(palette.data(), palette.data() + 3 * background, 3);
}
