/*
 * Checks how a picture is fitted to a box, resampled to the size found and run through 3x3
 * filters, against results worked out by hand or by a plain formula. Pictures are byte vectors
 * with three channels to a pixel. The small cases are written as one-channel planes:
 * picture_with_plane puts a plane into a picture, the function under test runs, and channel_plane
 * takes each channel out again to compare. Very long sources carry the pixel number in their bytes
 * instead, so that an output pixel tells where it was read. The tests share no changing state and
 * can run in any order.
 */
#include "zvpack/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One channel of a picture, rows top first.
using Plane = std::vector<int>;
using Picture = std::vector<std::uint8_t>;

// The pattern under test goes into one channel while the other two hold flat values, so
// that a blend or a filter reaching into the wrong channel shows.
Picture picture_with_plane(const Plane& plane, int channel, int flat_value) {
    // Flat bytes go in first, then the loop overwrites every third byte. The channel must be 0, 1
    // or 2: with plane {10, 20} and channel 1, bytes 1 and 4 are replaced.
    Picture picture(plane.size() * 3, static_cast<std::uint8_t>(flat_value));
    for (std::size_t i = 0; i < plane.size(); ++i) {
        picture[3 * i + channel] = static_cast<std::uint8_t>(plane[i]);
    }
    return picture;
}

// A bare pointer carries no length, so pixels must not exceed what the picture holds. Values are
// widened to int to compare directly with a Plane.
Plane channel_plane(const std::uint8_t* picture, std::size_t pixels, int channel) {
    Plane plane(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        plane[i] = picture[3 * i + channel];
    return plane;
}

// ---------------------------------------------------------------- target size

struct TargetCase {
    int width;
    int height;
    int mode;
    int target_width;
    int target_height;
};

// The expected sizes take the box width first and derive the height from it, rounded down; only if
// that is higher than the box is the height set to the box's and the width derived instead. With
// the 240x160 box of mode 1, 320x200 gives 240 * 200 / 320 = 150, which fits. 640x480 gives 180,
// which does not, so the width becomes 640 * 160 / 480 = 213.
TEST(ScaleTargetSizeTest, FitsTheBoxOfEveryMode) {
    const std::vector<TargetCase> cases = {
        {640, 480, 1, 213, 160},
        {320, 200, 1, 240, 150},
        {100, 100, 1, 160, 160},
        {300, 1000, 1, 48, 160},
        {240, 160, 1, 240, 160},
        // The height the box width gives equals the box height: the width is kept.
        {241, 161, 1, 240, 160},
        {1024, 768, 2, 426, 320},
        {100, 50, 2, 480, 240},
        {800, 600, 3, 480, 360},
        {1000, 100, 3, 480, 48},
        // Every mode other than 2 and 3 takes the smallest box.
        {640, 480, 4, 213, 160},
        {640, 480, -1, 213, 160},
        {320, 200, 7, 240, 150},
        // Sides that would round down to nothing keep one pixel.
        {2400, 9, 1, 240, 1},
        {1, 1000, 1, 1, 160},
        {100000, 10, 3, 480, 1},
        // Products beyond 32 bits.
        {2000000000, 1000000000, 1, 240, 120},
        {100000, 2000000000, 1, 1, 160},
        {40000, 30000, 2, 426, 320},
    };
    for (const TargetCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) + " mode " +
                     std::to_string(test.mode));
        const TargetSize size = scale_target_size(test.width, test.height, test.mode);
        EXPECT_EQ(size.width, test.target_width);
        EXPECT_EQ(size.height, test.target_height);
    }
}

// ---------------------------------------------------------------- scaling

constexpr int kNearest = 0;
constexpr int kBilinear = 1;

struct ScaleCase {
    const char* name;
    int width;
    int height;
    // Holds width * height values. A bilinear case meant to blend needs at least two rows, as a
    // pixel with no row below it is taken by the nearest method.
    Plane source;
    int target_width;
    int target_height;
    int interpolate;
    // Holds target_width * target_height values for the channel under test. Its size is also the
    // number of pixels read back from the result.
    Plane expected;
};

TEST(ScaleImageTest, WorkedExamplesInEveryChannel) {
    const Plane two_by_two = {0, 100, 200, 40};
    // In the 2x2 cases the sample positions are 0, 0.5, 1 and 1.5. Nearest rounds a half up and
    // stops at the last pixel, so it reads columns 0, 1, 1, 1. Bilinear blends with the right and
    // lower neighbours: at (0.5, 0.5) the mean of 0, 100, 200 and 40 is 85. Where a neighbour is
    // missing, in the last row or column, it falls back on nearest, so the last two rows are the
    // same for both methods.
    const std::vector<ScaleCase> cases = {
        {"2x2 to 4x4 nearest",
         2,
         2,
         two_by_two,
         4,
         4,
         kNearest,
         {0, 100, 100, 100, 200, 40, 40, 40, 200, 40, 40, 40, 200, 40, 40, 40}},
        {"2x2 to 4x4 bilinear",
         2,
         2,
         two_by_two,
         4,
         4,
         kBilinear,
         {0, 50, 100, 100, 100, 85, 40, 40, 200, 40, 40, 40, 200, 40, 40, 40}},
        // Truncating blends: 59 and 119, not 60 and 120.
        {"3 widened to 5 bilinear",
         3,
         2,
         {0, 100, 200, 0, 100, 200},
         5,
         1,
         kBilinear,
         {0, 59, 119, 179, 200}},
        {"4 reduced to 2 nearest", 4, 1, {10, 20, 30, 40}, 2, 1, kNearest, {10, 30}},
        {"4 reduced to 2 bilinear, one row", 4, 1, {10, 20, 30, 40}, 2, 1, kBilinear, {10, 30}},
        {"4 reduced to 2 bilinear, two rows",
         4,
         2,
         {10, 20, 30, 40, 10, 20, 30, 40},
         2,
         1,
         kBilinear,
         {10, 30}},
    };
    // The level at the tested channel's index fills the other two channels.
    constexpr std::array<int, 3> kFlat = {9, 131, 250};
    for (const ScaleCase& test : cases) {
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(std::string(test.name) + ", channel " + std::to_string(channel));
            const Picture source = picture_with_plane(test.source, channel, kFlat[channel]);
            const ImageBuffer scaled =
                scale_image(source.data(), test.width, test.height, test.target_width,
                            test.target_height, test.interpolate);
            ASSERT_TRUE(scaled);
            const std::size_t pixels = test.expected.size();
            for (int c = 0; c < 3; ++c) {
                // Blending equal values gives the same value, so the channels not under test must
                // stay flat with both methods.
                const Plane expected = c == channel ? test.expected : Plane(pixels, kFlat[channel]);
                EXPECT_EQ(channel_plane(scaled.get(), pixels, c), expected) << "channel " << c;
            }
        }
    }
}

// At equal size the step is one whole pixel and no position has a fraction, so bilinear must
// return the source as exactly as nearest does.
TEST(ScaleImageTest, ScreenSizedPictureIsUnchangedByBothMethods) {
    constexpr int kWidth = 240;
    constexpr int kHeight = 160;
    Picture source(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* pixel = &source[3 * (y * kWidth + x)];
            // Each channel follows its own formula and wraps at 256, so swapped channels or a
            // shift by a row or column change the bytes.
            pixel[0] = static_cast<std::uint8_t>(x * 7 + y);
            pixel[1] = static_cast<std::uint8_t>(x + y * 3);
            pixel[2] = static_cast<std::uint8_t>(x * y);
        }
    }
    const TargetSize size = scale_target_size(kWidth, kHeight, 1);
    ASSERT_EQ(size.width, kWidth);
    ASSERT_EQ(size.height, kHeight);
    for (int interpolate : {kNearest, kBilinear}) {
        SCOPED_TRACE(interpolate);
        const ImageBuffer scaled =
            scale_image(source.data(), kWidth, kHeight, kWidth, kHeight, interpolate);
        ASSERT_TRUE(scaled);
        EXPECT_TRUE(std::equal(source.begin(), source.end(), scaled.get()));
    }
}

// Sources of 32768 pixels and more in a line: 40000 overflows a signed 32-bit step, 70000
// an unsigned one. Pixel number i holds i in its blue, green and red bytes, lowest first.
constexpr std::array<int, 2> kLongSides = {40000, 70000};

// Pixel 69999 is 0x01116F and is stored as 0x6F, 0x11, 0x01; numbers above 65535 need the third
// byte. The modulo restarts the numbers in each row, so all rows are equal.
Picture numbered_line(int length, int rows) {
    Picture line(static_cast<std::size_t>(length) * rows * 3);
    for (std::size_t pixel = 0; pixel < line.size() / 3; ++pixel) {
        const std::size_t i = pixel % static_cast<std::size_t>(length);
        for (int c = 0; c < 3; ++c)
            line[3 * pixel + c] = static_cast<std::uint8_t>(i >> 8 * c);
    }
    return line;
}

// Reverses numbered_line. The bytes are promoted to int before the shift, so nothing is lost: 0x6F
// | 0x11 << 8 | 0x01 << 16 is 69999.
int pixel_number(const std::uint8_t* pixel) {
    return pixel[0] | pixel[1] << 8 | pixel[2] << 16;
}

TEST(ScaleImageTest, NearestSamplesOfHugeSourceComeFromTheRightPlaces) {
    struct Case {
        int width;
        int height;
    };
    for (int length : kLongSides) {
        const Picture line = numbered_line(length, 1);
        // The same line read across and down.
        for (const Case& test : {Case{length, 1}, Case{1, length}}) {
            SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height));
            const TargetSize size = scale_target_size(test.width, test.height, 1);
            // The short side keeps its one pixel, so the result is 240x1 or 1x160. Either way it
            // is a single run of pixels, and 3 * i finds output pixel i.
            const int target_length = std::max(size.width, size.height);
            ASSERT_EQ(target_length, test.width > 1 ? 240 : 160);
            const ImageBuffer scaled = scale_image(line.data(), test.width, test.height, size.width,
                                                   size.height, kNearest);
            ASSERT_TRUE(scaled);
            for (int i = 0; i < target_length; ++i) {
                // lround takes halves away from zero. Going from 70000 pixels to 160 the positions
                // are 437.5 apart, so output pixel 1 must come from pixel 438; from 40000 to 240
                // it lies at 166.67 and comes from 167.
                const long expected = std::lround(i * static_cast<double>(length) / target_length);
                ASSERT_EQ(pixel_number(scaled.get() + 3 * i), expected) << "output pixel " << i;
            }
        }
    }
}

TEST(ScaleImageTest, BilinearSamplesOfHugeSourceBlendTheRightNeighbours) {
    for (int length : kLongSides) {
        SCOPED_TRACE(length);
        // The second, equal row gives every sample a lower neighbour, so the blend is used rather
        // than the nearest pixel, while blending downwards changes nothing.
        const Picture lines = numbered_line(length, 2);
        const ImageBuffer scaled = scale_image(lines.data(), length, 2, 240, 1, kBilinear);
        ASSERT_TRUE(scaled);
        // With 40000 pixels, output pixel 3 would fall exactly on 500 but is expected to show 499,
        // which is (3 * 40000 - 1) / 240. Output pixel 1 lies at 166.67 and shows 166.
        for (int i = 1; i < 240; ++i) {
            // The step is truncated, so a position that would fall on a pixel lies just
            // before it. A truncated blend of pixels numbered n and n + 1 gives n again,
            // unless the low byte wraps from 255 to 0.
            const int left = (i * length - 1) / 240;
            // Between pixels 511 and 512 the low byte falls from 255 to 0 while the next one rises
            // from 1 to 2, so the blend is neither number. Without a wrap the two upper bytes are
            // equal in both pixels and come through unchanged.
            if ((left & 0xFF) == 0xFF) continue;
            EXPECT_EQ(pixel_number(scaled.get() + 3 * i), left) << "output pixel " << i;
        }
    }
}

// ---------------------------------------------------------------- filtering

constexpr int kSmooth = 1;
constexpr int kSmoothPlus = 2;
constexpr int kDetail = 3;
constexpr int kFindEdges = 6;
constexpr int kContour = 7;

// Filters are numbered from 1 but stored from index 0, so number must lie in 1..kFilterCount.
const FilterKernel& builtin_filter(int number) {
    return builtin_filters[number - 1];
}

// What filters 1..7 make of an inner pixel of a flat area of 77.
constexpr std::array<int, kFilterCount> kFlatResult = {77, 77, 77, 77, 77, 0, 255};
// This is also the level of the channels not under test in the worked filter examples. The first
// five entries of kFlatResult repeat it and have to change with it.
constexpr int kFlatValue = 77;

// Border pixels lack a full 3x3 neighbourhood and keep their value, so both loops leave out the
// first and last row and column. In a 4x4 picture 4 of the 16 pixels get the filter's value; with
// a side under 3 none do.
Plane flat_plane_result(int filter, int width, int height) {
    Plane plane(static_cast<std::size_t>(width) * height, kFlatValue);
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x)
            plane[y * width + x] = kFlatResult[filter - 1];
    }
    return plane;
}

TEST(FilterImageTest, FlatAreas) {
    constexpr int kSide = 4;
    const Picture flat(kSide * kSide * 3, kFlatValue);
    for (int filter = 1; filter <= kFilterCount; ++filter) {
        SCOPED_TRACE(filter);
        const ImageBuffer filtered =
            filter_image(flat.data(), kSide, kSide, builtin_filter(filter));
        ASSERT_TRUE(filtered);
        const Plane expected = flat_plane_result(filter, kSide, kSide);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(channel_plane(filtered.get(), kSide * kSide, c), expected) << "channel " << c;
        }
    }
}

// 5x5 black with one bright pixel in the middle, after filtering.
Plane bright_pixel_plane(int centre, int neighbours) {
    Plane plane(25, 0);
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 3; ++x)
            plane[y * 5 + x] = neighbours;
    }
    // Index 12 is 2 * 5 + 2, the middle. It is set after the loops because they write there too.
    // All inner pixels touch it, so none has an entirely black neighbourhood and one value serves
    // for the eight around it.
    plane[12] = centre;
    return plane;
}

struct FilterCase {
    const char* name;
    int filter;
    int width;
    int height;
    Plane source;
    Plane expected;
};

std::vector<FilterCase> filter_cases() {
    const Plane bright_pixel = bright_pixel_plane(255, 0);
    const Plane edge = {50, 50, 50, 200, 200, 200,  //
                        50, 50, 50, 200, 200, 200,  //
                        50, 50, 50, 200, 200, 200};
    // Only the middle row of three is filtered; its six values start at index 6. The first and
    // last are border pixels, so a case has to repeat 50 and 200 there.
    const auto edge_result = [&](std::vector<int> inner_row) {
        Plane plane = edge;
        std::copy(inner_row.begin(), inner_row.end(), plane.begin() + 6);
        return plane;
    };
    // The step from 50 to 200 lies between columns 2 and 3, so only these see unlike neighbours.
    // Smooth draws them together to 87 and 162, while Detail drives them apart to 0 and 255.
    // Columns 1 and 4 get the filter's answer for a flat area.
    std::vector<FilterCase> cases = {
        {"bright pixel, Smooth", kSmooth, 5, 5, bright_pixel, bright_pixel_plane(85, 21)},
        {"bright pixel, Smooth +", kSmoothPlus, 5, 5, bright_pixel, bright_pixel_plane(40, 26)},
        {"edge, Smooth", kSmooth, 6, 3, edge, edge_result({50, 50, 87, 162, 200, 200})},
        {"edge, Detail", kDetail, 6, 3, edge, edge_result({50, 50, 0, 255, 200, 200})},
        {"edge, Find edges", kFindEdges, 6, 3, edge, edge_result({50, 0, 0, 255, 0, 200})},
        {"edge, Contour", kContour, 6, 3, edge, edge_result({50, 255, 0, 255, 255, 200})},
    };
    // These five leave the lone pixel at 255 and its neighbours at 0, so they share one
    // expectation.
    for (int filter = 3; filter <= 7; ++filter) {
        cases.push_back(
            {"bright pixel, sharpening", filter, 5, 5, bright_pixel, bright_pixel_plane(255, 0)});
    }
    return cases;
}

TEST(FilterImageTest, WorkedExamplesInEveryChannel) {
    for (const FilterCase& test : filter_cases()) {
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(std::string(test.name) + ", filter " + std::to_string(test.filter) +
                         ", channel " + std::to_string(channel));
            const Picture source = picture_with_plane(test.source, channel, kFlatValue);
            const ImageBuffer filtered =
                filter_image(source.data(), test.width, test.height, builtin_filter(test.filter));
            ASSERT_TRUE(filtered);
            for (int c = 0; c < 3; ++c) {
                // Find edges and Contour alter flat channels as well, so inner pixels there are
                // expected at 0 or 255 rather than 77.
                const Plane expected =
                    c == channel ? test.expected
                                 : flat_plane_result(test.filter, test.width, test.height);
                EXPECT_EQ(channel_plane(filtered.get(), test.expected.size(), c), expected)
                    << "channel " << c;
            }
        }
    }
}

TEST(FilterImageTest, DivisionTruncatesTowardZeroBeforeTheOffset) {
    // -1 / 2 is 0, so the offset leaves 1; a rounding-down division would give 0.
    const FilterKernel kernel{2, 1, {0, 0, 0, 0, -1, 0, 0, 0, 0}};
    // The 27 bytes are 3x3 pixels of value 1, which makes the weighted sum -1.
    const Picture source(27, 1);
    const ImageBuffer filtered = filter_image(source.data(), 3, 3, kernel);
    ASSERT_TRUE(filtered);
    // Byte 12 is the first channel of pixel 4, the only inner pixel.
    EXPECT_EQ(filtered[12], 1);
}

// With a side under 3 no pixel has all eight neighbours, so the whole picture counts as border and
// must come back byte for byte.
TEST(FilterImageTest, PicturesWithoutInnerPixelsAreCopied) {
    struct Case {
        int width;
        int height;
    };
    for (const Case& test : {Case{5, 2}, Case{5, 1}, Case{1, 4}, Case{2, 5}, Case{2, 2}}) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height));
        Picture source(static_cast<std::size_t>(test.width) * test.height * 3);
        for (std::size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<std::uint8_t>(37 * i + 11);
        }
        const ImageBuffer filtered =
            filter_image(source.data(), test.width, test.height, builtin_filter(kContour));
        ASSERT_TRUE(filtered);
        EXPECT_TRUE(std::equal(source.begin(), source.end(), filtered.get()));
    }
}

}  // namespace
