// What zvpack writes, zvunpack shows: every cell line decodes to the colours and bits the
// encoder chose, and every line the picture did not reach to colour 1.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pictures/bitmap.h"
#include "support/files.h"
#include "support/process.h"

namespace {

struct Case {
    int width, height;
    std::vector<std::string> options;
    int left, top;  // where the picture lands in the area
    std::uintmax_t screen_bytes;
    int decoded_width, decoded_height;
};

// "100x50", then the options without their dashes: "100x50_centre_1".
std::string case_name(const Case& c) {
    std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const std::string& option : c.options)
        name += "_" + (option[0] == '-' ? option.substr(1) : option);
    return name;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << case_name(c);
}

// The colour number of area pixel (x, y) as the bytes of a Zarvel file give it.
int colour_in_screen_file(const std::string& file, int x, int y) {
    const bool single = file.size() == 10240;
    const int tile = 2 * (y / 160) + (x >= 240 ? 1 : 0);
    const int tx = x % 240, ty = y % 160;
    const int offset = (ty / 8) * 256 + 16 + 8 * (tx / 8) + ty % 8;
    const std::size_t tile_start = static_cast<std::size_t>(tile) * 10240;
    const auto colour = static_cast<std::uint8_t>(file[tile_start + offset + (single ? 5120 : 0)]);
    const auto pattern = static_cast<std::uint8_t>(file[tile_start + offset + (single ? 0 : 5120)]);
    const bool set = (pattern >> (7 - tx % 8)) & 1;
    return set ? colour >> 4 : colour & 0x0F;
}

// The colour number of pixel (x, y) of a 4-bit bitmap of the given width.
int colour_in_bitmap(const std::string& bitmap, int width, int height, int x, int y) {
    const std::size_t row = static_cast<std::size_t>(height - 1 - y) * (width / 2);
    const auto byte = static_cast<std::uint8_t>(bitmap[118 + row + x / 2]);
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

class RoundTripTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { directory_ = make_temp_directory(); }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string directory_;
};

TEST_P(RoundTripTest, DecodedPixelsAreTheEncodedOnes) {
    const Case& c = GetParam();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 97));
    }
    const std::string picture = directory_ + "/pic.bmp";
    ASSERT_EQ(
        write_bitmap(picture.c_str(), 24, 0, c.width, c.width, c.height, pixels.data(), nullptr),
        0);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("pic.bmp,pic.zv");
    ASSERT_EQ(run_program(ZVPACK_PATH, arguments, directory_).status, 0);
    ASSERT_EQ(run_program(ZVUNPACK_PATH, {"pic.zv,back.bmp"}, directory_).status, 0);

    const std::string screen = read_file(directory_ + "/pic.zv");
    const std::string bitmap = read_file(directory_ + "/back.bmp");
    ASSERT_EQ(screen.size(), c.screen_bytes);
    ASSERT_EQ(bitmap.size(),
              118u + static_cast<std::size_t>(c.decoded_width) * c.decoded_height / 2);

    int mismatches = 0;
    for (int y = 0; y < c.decoded_height; ++y) {
        for (int x = 0; x < c.decoded_width; ++x) {
            const int decoded = colour_in_bitmap(bitmap, c.decoded_width, c.decoded_height, x, y);
            const int encoded = colour_in_screen_file(screen, x, y);
            // Cell lines hold 8 pixels, so the drawn ones reach up to the next multiple of 8.
            const bool reached = y >= c.top && y < c.top + c.height && x >= c.left / 8 * 8 &&
                                 x < (c.left + c.width + 7) / 8 * 8;
            const int expected = reached ? encoded : 1;
            if (decoded != expected || (reached && encoded == 0)) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RoundTripTest,
    testing::Values(Case{100, 50, {"-centre", "1"}, 70, 55, 10240, 240, 160},
                    Case{300, 200, {}, 0, 0, 40960, 480, 320},
                    Case{470, 630, {"-dither", "1", "-palette", "1"}, 0, 0, 81920, 480, 640},
                    Case{240, 160, {"-centre", "2", "-dither", "2"}, 120, 80, 40960, 480, 320},
                    Case{61, 9, {"-dither", "0", "-palette", "3"}, 0, 0, 10240, 240, 160}),
    [](const testing::TestParamInfo<Case>& info) { return case_name(info.param); });

}  // namespace
