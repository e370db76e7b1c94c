// The pair chosen for a block against a plain search over every pair, written out here in
// its simplest form: tricky blocks and many random ones, for every built-in palette and for
// palettes made of repeated colours, where many pairs tie.
#include "zvpack/pair_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/palettes.h"
#include "zvpack/colour.h"

namespace {

struct NamedPalette {
    std::string name;
    PaletteTable table;
};

// The pair (i, j), i = 1..14, j = i + 1..15, with the lowest sum; a later pair replaces the
// best only with a strictly lower sum.
ColourPair plain_pair(const PaletteDistanceMatrix& matrix, const FirstPassColours& colours) {
    std::int64_t best_sum = INT64_MAX;
    ColourPair best = {0, 0};
    for (int i = 1; i <= 14; ++i) {
        for (int j = i + 1; j <= 15; ++j) {
            std::int64_t sum = 0;
            for (int c : colours)
                sum += std::min(matrix[c][i], matrix[c][j]);
            if (sum < best_sum) {
                best_sum = sum;
                best = {i, j};
            }
        }
    }
    return best;
}

void set_entry(PaletteTable& table, int c, std::uint8_t red, std::uint8_t green,
               std::uint8_t blue) {
    table[3 * c] = red;
    table[3 * c + 1] = green;
    table[3 * c + 2] = blue;
}

PaletteTable uniform_palette(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    PaletteTable table{};
    for (int c = 0; c < kPaletteEntries; ++c)
        set_entry(table, c, red, green, blue);
    return table;
}

// The built-in palettes; one colour everywhere (every sum 0); black and white by turns;
// white at 0 and black elsewhere (the largest distances); the first palette with entries
// 3 = 9 and 5 = 12 = 14.
std::vector<NamedPalette> test_palettes() {
    std::vector<NamedPalette> palettes;
    for (int p = 0; p < kBuiltinPaletteCount; ++p)
        palettes.push_back({palette_names[p], builtin_palettes[p]});
    palettes.push_back({"grey", uniform_palette(128, 128, 128)});
    PaletteTable turns = uniform_palette(0, 0, 0);
    for (int c = 0; c < kPaletteEntries; c += 2)
        set_entry(turns, c, 255, 255, 255);
    palettes.push_back({"black and white by turns", turns});
    PaletteTable far = uniform_palette(0, 0, 0);
    set_entry(far, 0, 255, 255, 255);
    palettes.push_back({"white at 0", far});
    PaletteTable repeats = builtin_palettes[0];
    for (const auto& [c, same] : {std::pair{9, 3}, std::pair{12, 5}, std::pair{14, 5}})
        set_entry(repeats, c, repeats[3 * same], repeats[3 * same + 1], repeats[3 * same + 2]);
    palettes.push_back({"repeated entries", repeats});
    return palettes;
}

std::vector<FirstPassColours> tricky_blocks() {
    std::vector<FirstPassColours> blocks;
    for (int c = 0; c < kPaletteEntries; ++c)
        blocks.push_back({c, c, c, c, c, c, c, c});
    blocks.push_back({0, 1, 2, 3, 4, 5, 6, 7});
    blocks.push_back({8, 9, 10, 11, 12, 13, 14, 15});
    blocks.push_back({15, 3, 0, 12, 9, 6, 1, 14});
    blocks.push_back({0, 15, 0, 15, 0, 15, 0, 15});
    blocks.push_back({0, 0, 0, 0, 0, 0, 0, 15});
    blocks.push_back({15, 15, 15, 15, 15, 15, 15, 0});
    blocks.push_back({3, 9, 3, 9, 5, 12, 14, 5});
    blocks.push_back({3, 3, 3, 3, 9, 9, 9, 9});
    blocks.push_back({1, 1, 2, 2, 3, 3, 4, 4});
    blocks.push_back({14, 14, 14, 15, 15, 15, 13, 13});
    return blocks;
}

// Random blocks: any colours, and blocks drawn from two or three colours, where sums of
// different pairs meet more often.
std::vector<FirstPassColours> random_blocks(int count) {
    std::mt19937 generator(19);
    std::uniform_int_distribution<int> colour(0, kLastColour);
    std::vector<FirstPassColours> blocks;
    for (int n = 0; n < count; ++n) {
        const std::array<int, 3> few = {colour(generator), colour(generator), colour(generator)};
        const int choices = n % 3 == 0 ? 0 : n % 3 + 1;
        std::uniform_int_distribution<int> pick(0, choices - 1);
        FirstPassColours block;
        for (int& c : block)
            c = choices == 0 ? colour(generator) : few[pick(generator)];
        blocks.push_back(block);
    }
    return blocks;
}

std::string block_text(const FirstPassColours& block) {
    std::string text;
    for (int c : block)
        text += std::to_string(c) + " ";
    return text;
}

// Through the cache, as the quantiser asks, and straight from the search.
void expect_plain_pairs(const std::vector<FirstPassColours>& blocks) {
    auto cache = std::make_unique<PairCache>();
    for (const NamedPalette& palette : test_palettes()) {
        const PaletteDistanceMatrix matrix = build_distance_matrix(palette_colours(palette.table));
        // Filled over garbage, as a reused job's table is.
        auto table = std::make_unique<PairTable>();
        std::memset(table.get(), 0xA5, sizeof(PairTable));
        build_pair_table(matrix, *table);
        *cache = PairCache{};
        int mismatches = 0;
        for (const FirstPassColours& block : blocks) {
            const ColourPair expected = plain_pair(matrix, block);
            const ColourPair cached = choose_pair(*table, *cache, block);
            const ColourPair searched = search_pair(*table, colour_counts(block));
            const bool same = cached.a == expected.a && cached.b == expected.b &&
                              searched.a == expected.a && searched.b == expected.b;
            if (!same && ++mismatches <= 5) {
                ADD_FAILURE() << palette.name << ", block " << block_text(block) << ": expected ("
                              << expected.a << ", " << expected.b << "), cached (" << cached.a
                              << ", " << cached.b << "), searched (" << searched.a << ", "
                              << searched.b << ")";
            }
        }
        EXPECT_EQ(mismatches, 0) << palette.name;
    }
}

TEST(PairSearch, TrickyBlocksTakeThePlainSearchsPair) {
    expect_plain_pairs(tricky_blocks());
}

TEST(PairSearch, RandomBlocksTakeThePlainSearchsPair) {
    expect_plain_pairs(random_blocks(30000));
}

}  // namespace
