// The built-in palettes and their selection by option value.
#include <gtest/gtest.h>

#include "common/palettes.h"

namespace {

TEST(Palettes, SelectionByOptionValue) {
    EXPECT_EQ(&select_palette(0), &builtin_palettes[0]);
    EXPECT_EQ(&select_palette(3), &builtin_palettes[3]);
    // An option value above the last table or below zero falls back to the first palette.
    EXPECT_EQ(&select_palette(4), &builtin_palettes[0]);
    EXPECT_EQ(&select_palette(-1), &builtin_palettes[0]);
    for (const PaletteTable& table : builtin_palettes) {
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(table[i], 0) << "colours 0 and 1 are black";
    }
    // Three entries per colour: entry 6 opens colour 2, and entry 45 opens colour 15.
    EXPECT_EQ(builtin_palettes[2][6], 136);
    EXPECT_EQ(builtin_palettes[1][45], 224);
    EXPECT_STREQ(palette_names[3], "V9938/black and white");
}

}  // namespace
