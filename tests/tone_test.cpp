/*
 * Checks the three tone stages, gamma, brightness and greyscale, which rewrite a blue, green, red
 * byte picture in place, and the two functions that turn user settings into stage arguments. Gamma
 * and brightness run on a picture holding every byte value in every channel, so whole tables can
 * be read back from the pixels. Expected values are worked by hand rather than recomputed with a
 * formula. The last test chains the stages on one buffer, where each depends on the bytes the one
 * before it left.
 */
#include "zvpack/tone.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Every byte value in every channel, each channel shifted against the others so that a
// table applied to one channel only, or with the channels swapped, shows.
constexpr std::array<int, 3> kChannelShift = {0, 85, 170};

std::vector<std::uint8_t> all_byte_values() {
    std::vector<std::uint8_t> image(256 * 3);
    for (int i = 0; i < 256; ++i) {
        // The cast wraps modulo 256: pixel 200 holds 200, 29 (285 - 256) and 114 (370 - 256).
        for (int c = 0; c < 3; ++c)
            image[3 * i + c] = static_cast<std::uint8_t>(i + kChannelShift[c]);
    }
    return image;
}

// The table a gamma applies, read back from the picture; fails if the channels disagree.
std::array<int, 256> observed_gamma_table(float gamma) {
    std::vector<std::uint8_t> image = all_byte_values();
    adjust_gamma(image.data(), 256, 1, gamma);
    std::array<int, 256> table{};
    // Channel 0 has no shift, so pixel i held the value i and now holds its table entry.
    for (int i = 0; i < 256; ++i)
        table[i] = image[3 * i];
    for (int i = 0; i < 256; ++i) {
        for (int c = 1; c < 3; ++c) {
            // The value this channel held before the call, with the same wrap as in
            // all_byte_values.
            const int value = (i + kChannelShift[c]) % 256;
            EXPECT_EQ(image[3 * i + c], table[value]) << "channel " << c << " value " << value;
        }
    }
    return table;
}

using TableEntries = std::vector<std::pair<int, int>>;

struct GammaCase {
    float gamma;
    TableEntries entries;
};

TEST(GammaTest, TablesOfWorkedExamples) {
    // A gamma of 0.01 is an exponent of 100: 255 * (240 / 255)^100 is about 0.59 and rounds to 1,
    // while 239 gives about 0.39 and rounds to 0.
    const TableEntries tiny_gamma = {{0, 0},   {1, 0},    {128, 0},   {239, 0},
                                     {240, 1}, {250, 35}, {254, 172}, {255, 255}};
    const std::vector<GammaCase> cases = {
        {2.0f, {{1, 16}, {16, 64}, {64, 128}, {128, 181}, {192, 221}, {240, 247}, {254, 254}}},
        {0.5f, {{1, 0}, {16, 1}, {64, 16}, {128, 64}, {192, 145}, {250, 245}}},
        {0.01f, tiny_gamma},
        {0.0f, tiny_gamma},
        {-3.5f, tiny_gamma},
        {100.0f, {{1, 241}, {128, 253}, {240, 255}}},
    };
    for (const GammaCase& test : cases) {
        SCOPED_TRACE(test.gamma);
        // Going through effective_gamma is what lets 0 and -3.5 share the table of 0.01.
        const std::array<int, 256> table = observed_gamma_table(effective_gamma(test.gamma));
        for (const auto& [in, out] : test.entries)
            EXPECT_EQ(table[in], out) << "entry " << in;
    }
}

TEST(GammaTest, TinyGammaDarkensEverythingBelow240) {
    const std::array<int, 256> table = observed_gamma_table(effective_gamma(0.001f));
    for (int i = 0; i < 240; ++i)
        EXPECT_EQ(table[i], 0) << "entry " << i;
}

TEST(GammaTest, EndsStayFixed) {
    // These gammas skip effective_gamma. The largest is near the top of the float range, where 1 /
    // gamma is almost zero; an exponent of exactly zero would make pow(0, 0) equal 1 and lift
    // entry 0 to 255.
    for (float gamma : {0.01f, 0.3f, 0.999f, 1.5f, 7.0f, 1e30f, 3.4e38f}) {
        SCOPED_TRACE(gamma);
        const std::array<int, 256> table = observed_gamma_table(gamma);
        EXPECT_EQ(table[0], 0);
        EXPECT_EQ(table[255], 255);
    }
}

TEST(GammaTest, LowerLimit) {
    EXPECT_EQ(effective_gamma(0.0f), 0.01f);
    EXPECT_EQ(effective_gamma(-2.0f), 0.01f);
    EXPECT_EQ(effective_gamma(0.01f), 0.01f);
    EXPECT_EQ(effective_gamma(0.0101f), 0.0101f);
    EXPECT_EQ(effective_gamma(2.0f), 2.0f);
}

TEST(GammaTest, OneIsDecidedInSinglePrecision) {
    // Floats just above 1 lie about 1.2e-7 apart, so this literal is already 1.0f.
    EXPECT_EQ(effective_gamma(1.00000001f), 1.0f);
    EXPECT_NE(effective_gamma(1.0001f), 1.0f);
}

TEST(BrightnessTest, OffsetOfLevel) {
    // The offset is 2 * (level - 50) with the level held to 0 to 100, so 150 counts as 100.
    const std::vector<std::pair<int, int>> cases = {{50, 0},    {51, 2},    {0, -100},
                                                    {100, 100}, {150, 100}, {-20, -100}};
    for (const auto& [level, offset] : cases) {
        EXPECT_EQ(brightness_offset(level), offset) << "level " << level;
    }
}

struct BrightnessCase {
    int offset;
    TableEntries entries;
};

TEST(BrightnessTest, EveryByteMovesAndStaysInRange) {
    const std::vector<BrightnessCase> cases = {
        {-100, {{0, 0}, {60, 0}, {100, 0}, {101, 1}, {200, 100}, {255, 155}}},
        {100, {{0, 100}, {154, 254}, {155, 255}, {200, 255}, {255, 255}}},
        {2, {{0, 2}, {128, 130}, {253, 255}, {254, 255}, {255, 255}}},
    };
    for (const BrightnessCase& test : cases) {
        SCOPED_TRACE(test.offset);
        std::vector<std::uint8_t> image = all_byte_values();
        adjust_brightness(image.data(), 256, 1, test.offset);
        for (const auto& [in, out] : test.entries) {
            for (int c = 0; c < 3; ++c) {
                // Finds the pixel whose channel c held the value: 0 in channel 2 is at pixel 86,
                // as 86 + 170 wraps to 0. Adding 256 keeps the remainder from going negative.
                const int pixel = (in - kChannelShift[c] + 256) % 256;
                EXPECT_EQ(image[3 * pixel + c], out) << "value " << in << " channel " << c;
            }
        }
    }
}

TEST(GreyscaleTest, PrimariesWhiteAndBlack) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> blue_green_red;
        int grey;
    };
    // The weights 11, 59 and 30 percent are cut, not rounded: red gives 30 * 255 / 100 = 76.5,
    // stored as 76.
    const std::vector<Case> cases = {
        {"red", {0, 0, 255}, 76},        {"green", {0, 255, 0}, 150}, {"blue", {255, 0, 0}, 28},
        {"white", {255, 255, 255}, 255}, {"black", {0, 0, 0}, 0},
    };
    std::vector<std::uint8_t> image;
    for (const Case& test : cases) {
        image.insert(image.end(), test.blue_green_red.begin(), test.blue_green_red.end());
    }
    // One pixel wide and one row per case, so row i belongs to case i.
    convert_to_greyscale(image.data(), 1, static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(image[3 * i + c], cases[i].grey) << "channel " << c;
    }
}

TEST(ToneTest, StagesChainInOrder) {
    // 64 under gamma 2.0 becomes 128, brightened by 10 it is 138; greyscale of an even grey
    // keeps it, while the other two channels show that each stage saw the previous one's bytes.
    std::vector<std::uint8_t> image = {64, 64, 64, 16, 128, 240};
    adjust_gamma(image.data(), 2, 1, effective_gamma(2.0f));
    adjust_brightness(image.data(), 2, 1, brightness_offset(55));
    // Run first instead, greyscale would make the second pixel 149, then gamma 195 and brightness
    // 205, not 197.
    convert_to_greyscale(image.data(), 2, 1);
    // Second pixel: gamma gives 64, 181, 247; brightness 74, 191, 255;
    // grey (11 * 74 + 59 * 191 + 30 * 255) / 100 = 197.
    const std::vector<std::uint8_t> expected = {138, 138, 138, 197, 197, 197};
    EXPECT_EQ(image, expected);
}

}  // namespace
