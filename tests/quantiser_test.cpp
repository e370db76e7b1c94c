#include "zvpack/quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/image_buffer.h"
#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "common/screen_image.h"
#include "zvpack/block_packing.h"
#include "zvpack/machine.h"

namespace {

using Picture = std::vector<std::uint8_t>;
using Weights = std::array<int, 4>;

constexpr Weights kDefaultRawWeights = {7, 5, 3, 1};

struct Rgb {
    int red;
    int green;
    int blue;
};

struct CellLine {
    int colour;
    int pattern;
};

// The area columns [x_begin, x_end) and lines [y_begin, y_end) whose cell lines a picture
// reaches; x_begin is a multiple of 8.
struct Region {
    int x_begin;
    int x_end;
    int y_begin;
    int y_end;
};

struct QuantiseRun {
    int dither = 0;
    Weights weights = kDefaultRawWeights;
    int noise = 50;
    int centre = 0;
    int palette = 0;
};

PackingSettings packing_settings(const QuantiseRun& run) {
    PackingSettings settings;
    settings.palette = &builtin_palettes[static_cast<std::size_t>(run.palette)];
    settings.dither = run.dither;
    settings.weights = run.weights;
    settings.noise = run.noise;
    settings.centre = run.centre;
    return settings;
}

// Each test starts like a fresh run of the program: one context, one noise state.
class QuantiserTest : public testing::Test {
protected:
    PackingContextHandle context_ = create_packing_context();
    NoiseState noise_;

    int quantise(const Picture& picture, int width, int height, const QuantiseRun& run,
                 ScreenImage& screen, PackingProgress progress = {}) {
        return quantise_picture(*context_, picture.data(), width, height, packing_settings(run),
                                noise_, screen, progress);
    }
};

// The progress reports of one picture, as "lines/height" items.
void record_progress(void* log, int lines_done, int height) {
    static_cast<std::string*>(log)
        ->append(" ")
        .append(std::to_string(lines_done))
        .append("/")
        .append(std::to_string(height));
}

Picture solid_picture(int width, int height, Rgb colour) {
    Picture picture(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < picture.size(); i += 3) {
        picture[i] = static_cast<std::uint8_t>(colour.blue);
        picture[i + 1] = static_cast<std::uint8_t>(colour.green);
        picture[i + 2] = static_cast<std::uint8_t>(colour.red);
    }
    return picture;
}

// Busy colours that exercise every pass; the reference outputs below were computed for
// exactly this formula.
Picture busy_picture(int width, int height) {
    Picture picture(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &picture[3 * (static_cast<std::size_t>(y) * width + x)];
            pixel[0] = static_cast<std::uint8_t>((x * 53 + y * 29) % 256);
            pixel[1] = static_cast<std::uint8_t>((x * 17 + y * 71 + 40) % 256);
            pixel[2] = static_cast<std::uint8_t>((x * x + 3 * y * y + 90) % 256);
        }
    }
    return picture;
}

std::unique_ptr<ScreenImage> new_screen() {
    return std::make_unique<ScreenImage>();
}

CellLine cell_line(const ScreenImage& screen, int x0, int y) {
    const int offset = cell_line_offset(x0, y);
    return {screen[offset], screen[offset + kPlaneBytes]};
}

bool inside(const Region& region, int x0, int y) {
    return x0 >= region.x_begin && x0 < region.x_end && y >= region.y_begin && y < region.y_end;
}

// Cells 0 and 1 of every character row, in both planes of all eight tiles.
testing::AssertionResult hidden_cells_blank(const ScreenImage& screen) {
    for (int tile = 0; tile < 8; ++tile) {
        for (int row = 0; row < 20; ++row) {
            for (int i = 0; i < 16; ++i) {
                const int offset = tile * 10240 + row * 256 + i;
                if (screen[offset] != 0xF1 || screen[offset + 5120] != 0x00)
                    return testing::AssertionFailure() << "hidden byte at " << offset;
            }
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult blank_outside(const ScreenImage& screen, const Region& region) {
    for (int y = 0; y < kAreaHeight; ++y) {
        for (int x0 = 0; x0 < kAreaWidth; x0 += 8) {
            if (inside(region, x0, y)) continue;
            const CellLine line = cell_line(screen, x0, y);
            if (line.colour != 0xF1 || line.pattern != 0x00)
                return testing::AssertionFailure() << "cell line at " << x0 << ", " << y;
        }
    }
    return hidden_cells_blank(screen);
}

// Colour 0 never chosen, and the first colour of every pair below the second.
testing::AssertionResult valid_pairs_inside(const ScreenImage& screen, const Region& region) {
    for (int y = region.y_begin; y < region.y_end; ++y) {
        for (int x0 = region.x_begin; x0 < region.x_end; x0 += 8) {
            const int colour = cell_line(screen, x0, y).colour;
            const int a = colour >> 4;
            const int b = colour & 15;
            if (a == 0 || a >= b)
                return testing::AssertionFailure()
                       << "colour byte " << colour << " at " << x0 << ", " << y;
        }
    }
    return testing::AssertionSuccess();
}

// The cell lines of the region as hexadecimal colour and pattern bytes, line by line.
std::string region_hex(const ScreenImage& screen, const Region& region) {
    std::string text;
    for (int y = region.y_begin; y < region.y_end; ++y) {
        for (int x0 = region.x_begin; x0 < region.x_end; x0 += 8) {
            const CellLine line = cell_line(screen, x0, y);
            char bytes[5];
            std::snprintf(bytes, sizeof bytes, "%02X%02X", line.colour, line.pattern);
            text += bytes;
        }
    }
    return text;
}

testing::AssertionResult every_cell_line_is(const ScreenImage& screen, const Region& region,
                                            CellLine expected) {
    for (int y = region.y_begin; y < region.y_end; ++y) {
        for (int x0 = region.x_begin; x0 < region.x_end; x0 += 8) {
            const CellLine line = cell_line(screen, x0, y);
            if (line.colour != expected.colour || line.pattern != expected.pattern)
                return testing::AssertionFailure() << "cell line at " << x0 << ", " << y << ": "
                                                   << line.colour << "/" << line.pattern;
        }
    }
    return testing::AssertionSuccess();
}

TEST(NoiseGenerator, FreshStateGivesTheKnownSequence) {
    NoiseState state;
    const std::array<std::int32_t, 6> expected = {0,         4232237,    178803790,
                                                  758674372, 1565954732, 392261992};
    for (std::int32_t value : expected)
        EXPECT_EQ(noise_random(state), value);
}

TEST_F(QuantiserTest, ColourDistanceWeighsTheChannels) {
    struct Case {
        Colour a;
        Colour b;
        std::int32_t distance;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0},
        {{255, 255, 255}, {0, 0, 0}, 6502500},
        {{0, 0, 0}, {255, 255, 255}, 6502500},
        {{10, 0, 0}, {0, 0, 0}, 3000},
        {{0, 10, 0}, {0, 0, 0}, 5900},
        {{0, 0, 10}, {0, 0, 0}, 1100},
        {{1, 2, 3}, {2, 4, 6}, 30 + 236 + 99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colour_distance(c.a, c.b), c.distance);
}

TEST_F(QuantiserTest, NearestColourPicksTheLowestOfEqualEntries) {
    struct Case {
        int palette;
        Rgb colour;
        int expected;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, 1},        {0, {255, 255, 255}, 15}, {0, {71, 183, 59}, 2},
        {0, {70, 180, 60}, 2},    {1, {224, 224, 224}, 15}, {1, {225, 31, 30}, 8},
        {2, {136, 136, 136}, 2},  {2, {172, 172, 172}, 3},  {2, {170, 171, 173}, 3},
        {2, {135, 135, 135}, 13}, {3, {101, 101, 101}, 8},  {3, {255, 255, 255}, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_colour(c.colour.red, c.colour.green, c.colour.blue,
                                 builtin_palettes[c.palette]),
                  c.expected)
            << "palette " << c.palette << " colour " << c.colour.red;
    }
}

TEST_F(QuantiserTest, NearestColourNeverTakesADuplicateGreyUnderItsHigherNumber) {
    for (int palette : {2, 3}) {
        const PaletteTable& table = builtin_palettes[palette];
        for (int grey = 0; grey < 256; ++grey) {
            const int chosen = nearest_colour(grey, grey, grey, table);
            ASSERT_GE(chosen, 1);
            for (int lower = 1; lower < chosen; ++lower)
                EXPECT_NE(table[3 * lower], table[3 * chosen]) << "grey " << grey;
        }
    }
}

TEST(NormaliseWeights, GivesSixteenBitFractionsOfTheSum) {
    struct Case {
        Weights raw;
        std::array<std::int64_t, 4> expected;  // left, up, up-right, up-left
    };
    const Case cases[] = {
        {{7, 5, 3, 1}, {28672, 20480, 12288, 4096}},
        {{0, 0, 0, 0}, {28672, 20480, 12288, 4096}},
        {{1, -1, 2, -2}, {28672, 20480, 12288, 4096}},
        {{2, 0, 0, 0}, {65536, 0, 0, 0}},
        {{-1, -1, -1, -1}, {16384, 16384, 16384, 16384}},
        {{-1, 0, 0, 4}, {-21845, 0, 0, 87381}},
        {{1, 1, 1, 0}, {21845, 21845, 21845, 0}},
        {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {16384, 16384, 16384, 16384}},
        {{INT_MAX, -INT_MAX, 1, 0}, {140737488289792, -140737488289792, 65536, 0}},
        {{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, {16384, 16384, 16384, 16384}},
    };
    for (const Case& c : cases) {
        const DiffusionWeights weights = normalise_weights(c.raw);
        const std::array<std::int64_t, 4> got = {weights.left_weight, weights.up_weight,
                                                 weights.up_right_weight, weights.up_left_weight};
        EXPECT_EQ(got, c.expected)
            << c.raw[0] << "," << c.raw[1] << "," << c.raw[2] << "," << c.raw[3];
    }
}

TEST(ComputePlacement, CentresInTheChosenBox) {
    struct Case {
        int centre;
        int width;
        int height;
        int left;
        int top;
    };
    const Case cases[] = {
        {0, 100, 50, 0, 0},   {1, 100, 50, 70, 55},  {2, 100, 50, 190, 135}, {3, 100, 50, 190, 295},
        {7, 100, 50, 70, 55}, {-1, 100, 50, 70, 55}, {1, 101, 51, 69, 54},   {1, 240, 160, 0, 0},
        {1, 241, 161, 0, 0},  {1, 300, 50, 0, 55},   {2, 100, 400, 190, 0},  {3, 480, 640, 0, 0},
        {3, 1000, 1, 0, 319},
    };
    for (const Case& c : cases) {
        const Placement placement = compute_placement(c.centre, c.width, c.height);
        EXPECT_EQ(placement.left_margin, c.left) << c.centre << " " << c.width << "x" << c.height;
        EXPECT_EQ(placement.top_margin, c.top) << c.centre << " " << c.width << "x" << c.height;
    }
}

// One cell line of 8 pixels of one colour at the top left; the colour and pattern bytes
// stand at offsets 16 and 5136.
TEST_F(QuantiserTest, UniformLinesTakeTheFirstPairWithSumZero) {
    struct Case {
        int palette;
        Rgb colour;
        int dither;
        CellLine expected;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, 0, {0x12, 0xFF}},       {1, {0, 0, 0}, 0, {0x12, 0xFF}},
        {2, {0, 0, 0}, 0, {0x12, 0xFF}},       {3, {0, 0, 0}, 0, {0x12, 0xFF}},
        {0, {0, 0, 0}, 3, {0x12, 0xFF}},       {0, {255, 255, 255}, 0, {0x1F, 0x00}},
        {0, {255, 255, 255}, 3, {0x1F, 0x00}}, {2, {136, 136, 136}, 0, {0x12, 0x00}},
    };
    auto screen = new_screen();
    for (const Case& c : cases) {
        QuantiseRun run;
        run.palette = c.palette;
        run.dither = c.dither;
        EXPECT_EQ(quantise(solid_picture(8, 1, c.colour), 8, 1, run, *screen), 1);
        EXPECT_EQ((*screen)[16], c.expected.colour) << "palette " << c.palette;
        EXPECT_EQ((*screen)[5136], c.expected.pattern) << "palette " << c.palette;
        EXPECT_TRUE(blank_outside(*screen, {0, 8, 0, 1}));
    }
}

// White on black: the pattern bytes show which pixels of the edge blocks lie outside.
TEST_F(QuantiserTest, PixelsBesideThePictureAreBlack) {
    struct Case {
        int width;
        int height;
        int centre;
        int packed;
        Region region;
        CellLine first;
        CellLine last;
    };
    const Case cases[] = {
        {100, 50, 1, 50, {64, 176, 55, 105}, {0x1F, 0xFC}, {0x1F, 0x3F}},
        {100, 1, 0, 1, {0, 104, 0, 1}, {0x1F, 0x00}, {0x1F, 0x0F}},
        {300, 700, 0, 640, {0, 304, 0, 640}, {0x1F, 0x00}, {0x1F, 0x0F}},
        {100, 50, 2, 50, {184, 296, 135, 185}, {0x1F, 0xFC}, {0x1F, 0x3F}},
    };
    auto screen = new_screen();
    QuantiseRun run;
    for (const Case& c : cases) {
        run.centre = c.centre;
        const Picture white = solid_picture(c.width, c.height, {255, 255, 255});
        EXPECT_EQ(quantise(white, c.width, c.height, run, *screen), c.packed);
        const Region& r = c.region;
        EXPECT_TRUE(
            every_cell_line_is(*screen, {r.x_begin, r.x_begin + 8, r.y_begin, r.y_end}, c.first));
        EXPECT_TRUE(every_cell_line_is(*screen, {r.x_begin + 8, r.x_end - 8, r.y_begin, r.y_end},
                                       {0x1F, 0x00}));
        EXPECT_TRUE(
            every_cell_line_is(*screen, {r.x_end - 8, r.x_end, r.y_begin, r.y_end}, c.last));
        EXPECT_TRUE(blank_outside(*screen, r));
    }
}

TEST_F(QuantiserTest, ColumnsBeyondTheAreaAreNeverRead) {
    const int width = 500;
    Picture picture = solid_picture(width, 2, {0, 0, 0});
    for (int y = 0; y < 2; ++y) {
        for (int x = 480; x < width; ++x) {
            std::fill_n(&picture[3 * (static_cast<std::size_t>(y) * width + x)], 3, 255);
        }
    }
    QuantiseRun run;
    run.dither = 3;
    auto screen = new_screen();
    EXPECT_EQ(quantise(picture, width, 2, run, *screen), 2);
    EXPECT_TRUE(every_cell_line_is(*screen, {0, 480, 0, 2}, {0x12, 0xFF}));
    EXPECT_TRUE(blank_outside(*screen, {0, 480, 0, 2}));
}

TEST_F(QuantiserTest, TallPicturesStopAtTheAreaBottomWithDithering) {
    QuantiseRun run;
    run.dither = 3;
    run.noise = 100;
    auto screen = new_screen();
    EXPECT_EQ(quantise(busy_picture(300, 700), 300, 700, run, *screen), 640);
    EXPECT_TRUE(valid_pairs_inside(*screen, {0, 304, 0, 640}));
    EXPECT_TRUE(blank_outside(*screen, {0, 304, 0, 640}));
}

// Grey 150 with palette 2, first pass only, no noise: alone it maps to colour 2 (136)
// leaving an error of 14; with the error added it becomes 164 and maps to colour 3 (172).
// Each weight sends the whole error in one direction only.
TEST_F(QuantiserTest, EachWeightCarriesTheErrorToItsNeighbour) {
    struct Case {
        Weights weights;
        CellLine line0;
        CellLine line1;
    };
    const Case cases[] = {
        // left: 150,164,142,156,134,150,164,142 give 2,3,2,3,5,2,3,2
        {{2, 0, 0, 0}, {0x23, 0xAD}, {0x23, 0xAD}},
        {{0, 2, 0, 0}, {0x12, 0x00}, {0x13, 0x00}},
        {{0, 0, 2, 0}, {0x12, 0x00}, {0x23, 0x01}},
        {{0, 0, 0, 2}, {0x12, 0x00}, {0x23, 0x80}},
    };
    auto screen = new_screen();
    for (const Case& c : cases) {
        QuantiseRun run;
        run.palette = 2;
        run.dither = 1;
        run.noise = 0;
        run.weights = c.weights;
        quantise(solid_picture(8, 2, {150, 150, 150}), 8, 2, run, *screen);
        const CellLine line0 = cell_line(*screen, 0, 0);
        const CellLine line1 = cell_line(*screen, 0, 1);
        EXPECT_EQ(line0.colour, c.line0.colour) << c.weights[0] << c.weights[1] << c.weights[2];
        EXPECT_EQ(line0.pattern, c.line0.pattern) << c.weights[0] << c.weights[1] << c.weights[2];
        EXPECT_EQ(line1.colour, c.line1.colour) << c.weights[0] << c.weights[1] << c.weights[2];
        EXPECT_EQ(line1.pattern, c.line1.pattern) << c.weights[0] << c.weights[1] << c.weights[2];
    }
}

// Palette 2, one line of greys. Without dither the first pixel's colour 13 (135) lies as
// near to A = 2 (136) as to B = 5 (134); with the second pass alone, no noise and no left
// weight, the first pixel's grey 154 lies midway between A = 2 (136) and B = 3 (172).
// Ties take B, a clear bit.
TEST_F(QuantiserTest, TiesInThePatternGoToTheSecondColour) {
    struct Case {
        std::array<int, 8> greys;
        int dither;
        Weights weights;
        CellLine expected;
    };
    const Case cases[] = {
        {{135, 136, 134, 136, 134, 136, 134, 136}, 0, {7, 5, 3, 1}, {0x25, 0x55}},
        {{154, 172, 136, 172, 136, 172, 136, 172}, 2, {0, 2, 0, 0}, {0x23, 0x2A}},
    };
    auto screen = new_screen();
    for (const Case& c : cases) {
        Picture picture;
        for (int grey : c.greys)
            picture.insert(picture.end(), 3, static_cast<std::uint8_t>(grey));
        QuantiseRun run;
        run.palette = 2;
        run.dither = c.dither;
        run.weights = c.weights;
        run.noise = 0;
        quantise(picture, 8, 1, run, *screen);
        const CellLine line = cell_line(*screen, 0, 0);
        EXPECT_EQ(line.colour, c.expected.colour) << "dither " << c.dither;
        EXPECT_EQ(line.pattern, c.expected.pattern) << "dither " << c.dither;
    }
}

// A 20x10 busy picture on a fresh generator, against an independent model of the packer
// written from the algorithm in Python. next_random is the generator's result after the
// picture, which shows that it was drawn twice per pixel of every diffusing pass.
TEST_F(QuantiserTest, BusyPictureMatchesTheReferenceModel) {
    struct Case {
        QuantiseRun run;
        Region region;
        std::int32_t next_random;
        const char* hex;
    };
    const Case cases[] = {
        {{0, {7, 5, 3, 1}, 50, 1, 0},
         {104, 136, 75, 85},
         0,
         "16FE341F1A1C1D3F1CFC34FECD0E1B3F12FC36E0381F1B3F15FC4DC034FC163F16FC6BE01510183F1DFC6"
         "B072439133F1EFC2683343F14BF18FC260F36F0143F15FC27CECD03123F12FC34F0280F133F"},
        {{1, {7, 5, 3, 1}, 50, 1, 0},
         {104, 136, 75, 85},
         803745782,
         "16FE35174A1F1D3F1CFC34FECD0E1E3F12FC36E0361F1B3F15FC46C83D3C163F16FC6BF034C8183F15FC6"
         "B0715201A3F1BFC160234BF14BF18FCCD0F36F0143F14FD7C53CD03123F12FC34F026071E3F"},
        {{2, {7, 5, 3, 1}, 50, 1, 0},
         {104, 136, 75, 85},
         803745782,
         "16FE341F1A1E1D3F1CFC34FECD0C1B3F12FC36E0381F1B3F15FC4DD834DC163F16FC6BF81518183F1DFC6"
         "B472429133F1EFC2680343F14BF18FC260F36F0143F15FD27CCCD03123F12FC34F0280F133F"},
        {{3, {7, 5, 3, 1}, 50, 1, 0},
         {104, 136, 75, 85},
         1835194737,
         "16FE35174B1F1D3F1CFC345E161C133F12FC36E0381F1B3F15FC1D202D3C163F16FCAD2B34C0163F15FC3"
         "6F8242B1A3F1BFC1D02CEF812FF18FC6CF036F0143F14FD7C131D43133F12FC34F03607173F"},
        // Across the borders of tiles 0, 1, 2 and 3; noise above 100 acts as 100.
        {{3, {1, -1, 3, 0}, 150, 2, 1},
         {224, 256, 155, 165},
         1835194737,
         "16FC5EE04B1F1D3F1CFC3E1E9CE21B3F13FC3DE03D1F1A3F13FDBD0135DC193F1DFCBC1F6E3E193F1DFC8"
         "B075BFA133F1FFCCD83BC1F14BF19FC5D1F3DF015BF15FD279CCD031E3F12FC36F02D0F1B3F"},
        // Weights 0,0,0,0 act as 7,5,3,1; noise below 0 acts as 0.
        {{3, {0, 0, 0, 0}, -5, 0, 2},
         {0, 24, 0, 10},
         1962861923,
         "1C8013071C0FAC0B4B7F120F3C784DE61A0F4A7F23CA148F3C034A0F150F6ED11408120F4B1F12801A3F4"
         "C7F361C140F240F1610160F120245E1130F"},
        // Bits above the two low ones of the dither mode are ignored.
        {{-1, {2, 2, 2, 2}, 100, 3, 3},
         {224, 256, 315, 325},
         1835194737,
         "14FC57F84A1F1D3F18FC783E6D9C173F19FC36E03D011B3F1EFD69F869031C3F15FC3D0F36C0123F19FC3"
         "6F867F8193F1AFC69675AF014BF15FC56E7670F163F16FCDEFC45E2123F1DFC690F7D31133F"},
        {{1, {0, 0, 0, 2}, 0, 1, 0},
         {104, 136, 75, 85},
         803745782,
         "16FE341F1A1C1D3F13FC2EF0461D1E3F12FC671F2D0F1A3F15FC46C034FC163F16FC6BF01510183F15FC6"
         "B0724251A3F1BFC1D02CEF012FF18FC260726F0153F14FD7C371D02153F12FC130C2607173F"},
    };
    auto screen = new_screen();
    const Picture picture = busy_picture(20, 10);
    for (const Case& c : cases) {
        noise_ = {};
        EXPECT_EQ(quantise(picture, 20, 10, c.run, *screen), 10);
        EXPECT_EQ(region_hex(*screen, c.region), c.hex) << "dither " << c.run.dither;
        EXPECT_EQ(noise_random(noise_), c.next_random) << "dither " << c.run.dither;
        EXPECT_TRUE(blank_outside(*screen, c.region));
    }
}

// Weights whose fixed-point products leave 32 bits; the sanitizer build reports any
// overflow.
TEST_F(QuantiserTest, ExtremeWeightsStayDefined) {
    const Weights cases[] = {
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, -INT_MAX, 1, 0},
        {INT_MIN, INT_MAX, INT_MIN, INT_MAX},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {1, 0, 0, INT_MAX},
        {-INT_MAX, 0, 0, INT_MAX - 1},
    };
    auto screen = new_screen();
    const Picture picture = busy_picture(64, 24);
    for (const Weights& weights : cases) {
        for (int dither = 1; dither <= 3; ++dither) {
            QuantiseRun run;
            run.dither = dither;
            run.weights = weights;
            run.noise = 100;
            EXPECT_EQ(quantise(picture, 64, 24, run, *screen), 24);
            EXPECT_TRUE(valid_pairs_inside(*screen, {0, 64, 0, 24}));
            EXPECT_TRUE(blank_outside(*screen, {0, 64, 0, 24}));
        }
    }
}

// Alpha values around the threshold in a pattern, and a transparent band: blocks wholly
// and partly transparent among opaque ones.
Picture patterned_alpha(int width, int height) {
    Picture alpha(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool band = x >= width / 3 && x < width / 3 + 13;
            const int value = (x * 7 + y * 13) % 11 == 0 ? kOpaqueAlpha - 1 : kOpaqueAlpha;
            alpha[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(band ? 0 : value);
        }
    }
    return alpha;
}

// Colours at the ends of the channels, each channel 0 or 255 in no simple order: the
// diffused colours leave 0..255 on both sides and the errors reach the damped range.
Picture saturated_picture(int width, int height) {
    Picture picture(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = (i * 2654435761u >> 13) % 3 == 0 ? 255 : 0;
    return picture;
}

// Bytes of a generator of its own, for errors of every size.
Picture noise_picture(int width, int height) {
    Picture picture(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : picture) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 23);
    }
    return picture;
}

// Greys 205 and 255, colours 11 and 15 of palette 2, and 230 exactly between them, so that
// where the errors cancel the second pass meets a tie.
Picture tie_picture(int width, int height) {
    constexpr std::uint8_t kGreys[] = {205, 255, 230};
    Picture picture(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t grey = kGreys[(x + y) % 3];
            for (int byte = 0; byte < 3; ++byte)
                picture[3 * (static_cast<std::size_t>(y) * width + x) + byte] = grey;
        }
    }
    return picture;
}

enum class Fill { busy, saturated, noise, tie };

Picture filled_picture(Fill fill, int width, int height) {
    switch (fill) {
        case Fill::saturated:
            return saturated_picture(width, height);
        case Fill::noise:
            return noise_picture(width, height);
        case Fill::tie:
            return tie_picture(width, height);
        case Fill::busy:
            break;
    }
    return busy_picture(width, height);
}

// Lines are packed by several threads at once, and where a pass diffuses each thread packs
// four lines in the lanes of vectors with 32-bit sums (a thread alone lane after lane, each
// taking its next line when one is done) or two interleaved with 64-bit ones; none of it
// may ever show in the output, the progress reports or the generator state that
// the next picture starts from. The reference is one thread packing every line alone. The
// processors are given, so that a busy machine cannot quietly make every run one thread.
TEST_F(QuantiserTest, TheNumberOfThreadsNeverShows) {
    struct Case {
        int width;
        int height;
        QuantiseRun run;
        bool transparent = false;
        bool several_threads = true;  // the picture is large enough for more than one
        Fill fill = Fill::busy;
    };
    const Weights extreme = {INT_MAX, -INT_MAX, 1, 0};  // sums beyond 32 bits
    // Within 256 of the largest sums that 32 bits take, with noise 100 and without.
    const Weights limit = {12, 9, 7, -4};
    const Weights quiet_limit = {7, 0, 0, -1};
    const Weights upper_limit = {0, -1, 7, 0};
    for (const auto& [weights, noise] :
         {std::pair{limit, 100}, std::pair{quiet_limit, 0}, std::pair{upper_limit, 0}}) {
        EXPECT_TRUE(sums_stay_small(normalise_weights(weights), noise));
    }
    const Case cases[] = {
        {480, 300, {0}},
        {480, 300, {1}},
        {480, 300, {2, {1, 2, 3, 4}, 100, 0, 1}},
        {480, 300, {3}},
        {300, 250, {3, kDefaultRawWeights, 0, 3, 2}},
        {470, 200, {3, extreme, 100, 0, 0}},
        {240, 160, {3, kDefaultRawWeights, 50, 1, 0}},
        {480, 300, {3}, true},
        {301, 120, {1, kDefaultRawWeights, 100, 2, 0}, true},
        {470, 90, {2, extreme, 100, 3, 3}, true},
        {480, 1, {3}, false, false},
        {480, 3, {3, kDefaultRawWeights, 100}, false, false},
        {17, 40, {2, kDefaultRawWeights, 0, 1, 0}, false, false},
        {8, 33, {3}, false, false},
        // A last group of 1, 2 and 3 lines.
        {480, 37, {3}},
        {480, 38, {1, kDefaultRawWeights, 100}},
        {480, 39, {2, kDefaultRawWeights, 100, 3, 2}},
        // Lines of 3 to 7 blocks: fewer than the steps between the first and last line of a
        // group, or just as many.
        {24, 45, {3}, false, false},
        {40, 46, {3, kDefaultRawWeights, 100, 0, 2}, false, false},
        {48, 47, {1}, false, false},
        {56, 48, {2, kDefaultRawWeights, 0, 3, 0}},
        {470, 70, {3, limit, 100, 0, 1}},
        {301, 71, {3, quiet_limit, 0, 2, 3}},
        {480, 72, {1, upper_limit, 0}},
        {480, 73, {3, limit, 100}, false, true, Fill::saturated},
        {470, 74, {3, quiet_limit, 0, 1, 1}, false, true, Fill::saturated},
        {480, 75, {3, kDefaultRawWeights, 100}, false, true, Fill::noise},
        {301, 76, {2, upper_limit, 0}, true, true, Fill::noise},
        {480, 77, {2, kDefaultRawWeights, 0, 0, 2}, false, true, Fill::tie},
        {480, 78, {3, kDefaultRawWeights, 0, 0, 2}, false, true, Fill::tie},
        // A thread alone whose lanes each take the next line of their own: 8 blocks, the
        // fewest it takes, where lane 0's line above is only two blocks ahead; 4 and 5 lines;
        // transparent blocks; a line of 9 blocks beside the centred picture's margin.
        {64, 41, {3}},
        {56, 44, {3}, false, false},  // 7 blocks: one too few
        {64, 30, {1, kDefaultRawWeights, 100}, true, false, Fill::noise},
        {72, 4, {3, kDefaultRawWeights, 100}, false, false},
        {88, 5, {2, kDefaultRawWeights, 0, 1, 0}, false, false, Fill::saturated},
        {70, 43, {3, limit, 100, 3, 1}},
        // The same for a thread alone in eight lanes where the processor has them: 16
        // blocks, the fewest, and 15, which go in four; 8 lines, and 7, which go in four, and
        // 9; transparent blocks; a centred picture with the largest 32-bit sums.
        {128, 41, {3}},
        {120, 44, {3}},
        {136, 8, {3, kDefaultRawWeights, 100}, false, false},
        {136, 7, {2, kDefaultRawWeights, 0, 1, 0}, false, false},
        {136, 9, {1, kDefaultRawWeights, 100}, false, false},
        {128, 30, {1, kDefaultRawWeights, 100}, true, true, Fill::noise},
        {142, 43, {3, limit, 100, 3, 1}},
    };
    auto plain = new_screen();
    auto other = new_screen();
    const auto packed = [&](const Case& c, PackingThreads threads, ScreenImage& screen) {
        set_packing_threads(*context_, threads);
        NoiseState noise;
        std::string log;
        const Picture picture = filled_picture(c.fill, c.width, c.height);
        const Picture alpha = patterned_alpha(c.width, c.height);
        PackingSettings settings = packing_settings(c.run);
        if (c.transparent) settings.alpha = alpha.data();
        quantise_picture(*context_, picture.data(), c.width, c.height, settings, noise, screen,
                         {record_progress, &log});
        return log + " next " + std::to_string(noise_random(noise));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " dither " +
                     std::to_string(c.run.dither));
        const std::string plain_text = packed(c, {1, 0, false}, *plain);
        EXPECT_EQ(workers_used(*context_), 1);
        EXPECT_EQ(packed(c, {1, 0, true}, *other), plain_text);
        EXPECT_TRUE(*other == *plain) << "one thread, interleaved";
        EXPECT_EQ(packed(c, {1, 0, true, false}, *other), plain_text);
        EXPECT_TRUE(*other == *plain) << "one thread, interleaved, four lanes at most";
        // On a loaded machine one worker may take every line before the others start, so a
        // picture meant for several threads is packed again until more than one took lines.
        int most_used = 0;
        for (int attempt = 0; attempt == 0 || (c.several_threads && most_used < 2 && attempt < 50);
             ++attempt) {
            for (const bool interleaved : {false, true}) {
                for (const int limit : {2, 3, 8}) {
                    const PackingThreads threads = {limit, kMaxWorkerThreads, interleaved};
                    EXPECT_EQ(packed(c, threads, *other), plain_text)
                        << "limit " << limit << " interleaved " << interleaved;
                    EXPECT_TRUE(*other == *plain)
                        << "limit " << limit << " interleaved " << interleaved;
                    most_used = std::max(most_used, workers_used(*context_));
                }
            }
        }
        EXPECT_EQ(most_used > 1, c.several_threads);
    }
}

TEST(WorkerCount, FollowsThePictureTheDitherTheProcessorsAndTheLimit) {
    struct Case {
        int blocks_per_line;
        int lines;
        int dither;
        int processors;
        int limit;
        int expected;
    };
    const Case cases[] = {
        {60, 640, 3, 15, 0, 8},   // at most 8
        {60, 640, 3, 2, 0, 2},    // no more than the processors
        {60, 640, 3, 15, 3, 3},   // no more than a positive limit
        {60, 640, 3, 15, -4, 8},  // a limit below 1 sets none
        {60, 640, 0, 0, 0, 1},    // always at least one
        {4, 640, 3, 15, 0, 2},    // diffusing lines: one for every two blocks across
        {4, 640, 1, 15, 0, 2},
        {4, 640, 2, 15, 0, 2},
        // Without diffusion lines need not wait. An n-th worker takes n (n - 1) starts' worth
        // of blocks, 160 each: 2560 blocks are worth 16, enough for 4 workers but not 5.
        {4, 640, 0, 15, 0, 4},
        {30, 160, 3, 15, 0, 6},  // 4800 blocks: 30 starts, 6 workers
        {30, 10, 3, 15, 0, 1},
        {30, 11, 3, 15, 0, 2},  // 300 and 330 blocks: 1 and 2 starts
        {1, 1, 0, 15, 0, 1},
        {60, 0, 3, 15, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(worker_count(c.blocks_per_line, c.lines, c.dither, c.processors, c.limit),
                  c.expected)
            << c.blocks_per_line << " blocks x " << c.lines << " lines, dither " << c.dither << ", "
            << c.processors << " processors, limit " << c.limit;
    }
}

// Other threads ready to run take their processors away, and once more than a quarter of
// the processors are busy the picture gets one thread: in a batch, a moment that looks
// idle is mostly processes waiting for their files.
TEST(IdleProcessors, CountOnlyWhileTheMachineIsNearlyIdle) {
    struct Case {
        int allowed;
        int runnable;
        int expected;
    };
    const Case cases[] = {
        {15, 1, 15}, {15, 4, 12}, {15, 5, 1}, {15, 15, 1}, {15, 40, 1},
        {8, 2, 7},   {8, 3, 1},   {1, 1, 1},  {1, 2, 1},   {4, 0, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idle_processors(c.allowed, c.runnable), c.expected)
            << c.allowed << " allowed, " << c.runnable << " runnable";
    }
}

#if defined(__linux__) && defined(__x86_64__) && !defined(ZV_PORTABLE_MACHINE)
// A probe that always said no would leave the eight lanes unused without a trace, and one
// that said yes wrongly would crash: it must agree with the flags the kernel lists.
TEST(ProcessorProbe, AgreesWithTheSystemOnAvx2) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool listed = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            listed = (line + " ").find(" avx2 ") != std::string::npos;
            break;
        }
    }
    EXPECT_EQ(processor_has_avx2(), listed);
}
#endif

// The threads of one run are joined only later, but every worker has run once, and all it
// wrote is there, when run_workers returns, also when the record serves run after run
// (under ThreadSanitizer a missing order between a worker's writes and the return shows).
TEST(RunWorkers, EveryWorkerIsDoneOnReturnThoughItsThreadIsJoinedLater) {
    struct Marks {
        std::array<int, kMaxWorkerThreads> runs{};
    };
    const WorkerThreadsHandle threads = create_worker_threads();
    ASSERT_NE(threads, nullptr);
    const ProcessorSet processors = allowed_processors();
    for (const int count : {4, 1, kMaxWorkerThreads, 3}) {
        Marks marks;
        run_workers(
            *threads, count, processors,
            [](void* argument, int worker) {
                ++static_cast<Marks*>(argument)->runs[static_cast<std::size_t>(worker)];
            },
            &marks);
        EXPECT_EQ(marks.runs[0], 1) << count << " workers";
        for (int worker = 1; worker < kMaxWorkerThreads; ++worker) {
            EXPECT_EQ(marks.runs[static_cast<std::size_t>(worker)], worker < count ? 1 : 0)
                << "worker " << worker << " of " << count;
        }
    }
}

// A context keeps its rows of errors from picture to picture and clears only the part the
// next picture reads: a picture placed elsewhere, narrower or wider, on one thread or
// several, gives the bytes a fresh context gives it, after a busy picture that filled the
// rows with errors.
TEST(PackingContexts, APictureAfterAnotherGivesTheBytesOfAFreshContext) {
    struct Job {
        int width;
        int height;
        QuantiseRun run;
        int threads;
    };
    const Job busy = {480, 300, {3, kDefaultRawWeights, 100}, 3};
    const Job nexts[] = {
        {100, 50, {3, kDefaultRawWeights, 50, 3}, 1},    // centred, narrower
        {301, 120, {1, kDefaultRawWeights, 100, 2}, 3},  // centred across, two lines down
        {8, 40, {3}, 1},                                 // one block
        {480, 300, {2, kDefaultRawWeights, 0}, 1},       // as wide again
    };
    for (const Job& next : nexts) {
        SCOPED_TRACE(std::to_string(next.width) + "x" + std::to_string(next.height));
        const auto pack = [](PackingContext& context, const Job& job, ScreenImage& screen) {
            set_packing_threads(context, {job.threads, job.threads});
            const Picture picture = busy_picture(job.width, job.height);
            NoiseState noise{7};
            quantise_picture(context, picture.data(), job.width, job.height,
                             packing_settings(job.run), noise, screen);
        };
        PackingContextHandle reused = create_packing_context();
        PackingContextHandle fresh = create_packing_context();
        ASSERT_NE(reused, nullptr);
        ASSERT_NE(fresh, nullptr);
        auto after_busy = new_screen();
        auto alone = new_screen();
        pack(*reused, busy, *after_busy);
        pack(*reused, next, *after_busy);
        pack(*fresh, next, *alone);
        EXPECT_TRUE(*after_busy == *alone);
    }
}

// Three contexts pack three different pictures at the same time, each with its own noise
// state, and give the bytes that packing them one after the other, every line alone,
// gives.
TEST(PackingContexts, PicturesAtOnceGiveTheSameBytesAsOneAfterTheOther) {
    struct Job {
        int width;
        int height;
        QuantiseRun run;
        NoiseState noise;
        int threads;  // together; one thread packs four lines at a time in lanes
    };
    // The second has 64-bit sums, the third 32-bit ones.
    const std::array<Job, 3> jobs = {{{480, 640, {3}, {12345}, 3},
                                      {300, 250, {1, {1, 2, 3, 4}, 100, 3, 2}, {99}, 1},
                                      {300, 250, {3, {1, 2, 3, 4}, 50, 1, 0}, {77}, 1}}};
    // Packed apart, every line alone on three threads; together, interleaved as by default.
    const auto pack = [](const Job& job, ScreenImage& screen, NoiseState& noise, bool interleaved) {
        PackingContextHandle context = create_packing_context();
        const int threads = interleaved ? job.threads : 3;
        set_packing_threads(*context, {threads, threads, interleaved});
        const Picture picture = busy_picture(job.width, job.height);
        noise = job.noise;
        for (int repeat = 0; repeat < 3; ++repeat) {
            quantise_picture(*context, picture.data(), job.width, job.height,
                             packing_settings(job.run), noise, screen);
        }
    };
    std::array<std::unique_ptr<ScreenImage>, 3> apart = {new_screen(), new_screen(), new_screen()};
    std::array<std::unique_ptr<ScreenImage>, 3> together = {new_screen(), new_screen(),
                                                            new_screen()};
    std::array<NoiseState, 3> apart_noise;
    std::array<NoiseState, 3> together_noise;
    for (std::size_t i = 0; i < 3; ++i)
        pack(jobs[i], *apart[i], apart_noise[i], false);
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < 3; ++i) {
        others.emplace_back(pack, std::cref(jobs[i]), std::ref(*together[i]),
                            std::ref(together_noise[i]), true);
    }
    pack(jobs[0], *together[0], together_noise[0], true);
    for (std::thread& other : others)
        other.join();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(*apart[i] == *together[i]) << "picture " << i;
        EXPECT_EQ(apart_noise[i].seed, together_noise[i].seed) << "picture " << i;
    }
    EXPECT_FALSE(*apart[0] == *apart[1]);
}

TEST_F(QuantiserTest, DuplicateGreysNeverReachTheColourBytes) {
    Picture ramp(256 * 16 * 3);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint8_t>(i / 3 % 256);
    auto screen = new_screen();
    for (int dither = 0; dither <= 3; ++dither) {
        QuantiseRun run;
        run.palette = 2;
        run.dither = dither;
        quantise(ramp, 256, 16, run, *screen);
        for (int y = 0; y < 16; ++y) {
            for (int x0 = 0; x0 < 256; x0 += 8) {
                const int colour = cell_line(*screen, x0, y).colour;
                for (int nibble : {colour >> 4, colour & 15})
                    EXPECT_TRUE(nibble != 7 && nibble != 8 && nibble != 9)
                        << "colour byte " << colour << " dither " << dither;
            }
        }
        EXPECT_TRUE(valid_pairs_inside(*screen, {0, 256, 0, 16}));
    }
}

TEST_F(QuantiserTest, ProgressIsReportedEveryEightLinesInOrder) {
    struct Case {
        int height;
        std::string reports;
    };
    const Case cases[] = {
        {1, " 0/1"},
        {8, " 0/8"},
        {9, " 0/9 8/9"},
        {20, " 0/20 8/20 16/20"},
    };
    auto screen = new_screen();
    QuantiseRun run;
    run.dither = 3;
    for (const Case& c : cases) {
        std::string log;
        quantise(solid_picture(8, c.height, {90, 90, 90}), 8, c.height, run, *screen,
                 {record_progress, &log});
        EXPECT_EQ(log, c.reports) << "height " << c.height;
    }
}

TEST_F(QuantiserTest, ProgressUsesThePackedHeight) {
    auto screen = new_screen();
    std::string log;
    quantise(solid_picture(8, 700, {90, 90, 90}), 8, 700, {}, *screen, {record_progress, &log});
    // Groups start at lines 0, 8, ..., 632 of 640: 80 reports.
    EXPECT_EQ(std::count(log.begin(), log.end(), '/'), 80);
    const std::string tail = " 624/640 632/640";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

struct Photo {
    int width = 0;
    int height = 0;
    ImageBuffer pixels;
};

bool load_photo(const std::string& name, Photo& photo) {
    const std::string path = std::string(ZV_SHARED_DIR) + "/photos/" + name;
    return read_bitmap(path.c_str(), photo.width, photo.height, photo.pixels) == 0;
}

int quantise_photo(PackingContext& context, NoiseState& noise, const Photo& photo, int dither,
                   ScreenImage& screen) {
    QuantiseRun run;
    run.dither = dither;
    return quantise_picture(context, photo.pixels.get(), photo.width, photo.height,
                            packing_settings(run), noise, screen);
}

TEST_F(QuantiserTest, PhotographsGiveValidRepeatableOutput) {
    const char* const names[] = {"astronaut.bmp", "coffee.bmp", "camera.bmp"};
    auto first = new_screen();
    auto repeat = new_screen();
    auto next = new_screen();
    for (const char* name : names) {
        Photo photo;
        if (!load_photo(name, photo)) GTEST_SKIP() << "no photographs in " << ZV_SHARED_DIR;
        const int packed_height = std::min(photo.height, kAreaHeight);
        const Region region = {0, std::min((photo.width + 7) / 8 * 8, kAreaWidth), 0,
                               packed_height};
        for (int dither = 0; dither <= 3; ++dither) {
            SCOPED_TRACE(std::string(name) + " dither " + std::to_string(dither));
            noise_ = {};
            EXPECT_EQ(quantise_photo(*context_, noise_, photo, dither, *first), packed_height);
            EXPECT_TRUE(valid_pairs_inside(*first, region));
            EXPECT_TRUE(blank_outside(*first, region));
            noise_ = {};
            quantise_photo(*context_, noise_, photo, dither, *repeat);
            EXPECT_TRUE(*first == *repeat);
            // Without diffusion the generator is not drawn, so only then does the same
            // picture come out the same the second time in a run.
            quantise_photo(*context_, noise_, photo, dither, *next);
            EXPECT_EQ(*first == *next, dither == 0);
        }
    }
}

// The nearest colour is found through candidate sets of colour cells; a plain search over
// colours 1..15, lowest number first, must agree everywhere, at cell edges (multiples of 8
// and the values before them) and for the duplicate greys of palettes 2 and 3 included.
int searched_nearest_colour(int red, int green, int blue, const PaletteTable& palette) {
    int best = 0;
    long best_distance = 0;
    for (int i = 1; i < 16; ++i) {
        const long dr = red - palette[3 * i];
        const long dg = green - palette[3 * i + 1];
        const long db = blue - palette[3 * i + 2];
        const long distance = 30 * dr * dr + 59 * dg * dg + 11 * db * db;
        if (best == 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

TEST(FastPaths, NearestColourAgreesWithAPlainSearch) {
    std::vector<int> levels;
    for (int cell = 0; cell < 32; cell += 3) {
        levels.push_back(8 * cell);
        levels.push_back(8 * cell + 7);
    }
    levels.push_back(255);
    for (int number = 0; number < kBuiltinPaletteCount; ++number) {
        const PaletteTable& palette = builtin_palettes[number];
        for (const int red : levels) {
            for (const int green : levels) {
                for (const int blue : levels) {
                    ASSERT_EQ(nearest_colour(red, green, blue, palette),
                              searched_nearest_colour(red, green, blue, palette))
                        << "palette " << number << " colour " << red << "," << green << "," << blue;
                }
            }
        }
    }
}

}  // namespace
