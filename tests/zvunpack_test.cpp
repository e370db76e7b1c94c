/*
 * Tests the zvunpack converter at two levels: expand_cell and expand_tile are called directly on
 * small buffers, and the built program is run in a fresh temporary directory for whole
 * conversions. In the whole-file tests a generated or hand-set screen file is written, the program
 * runs, and its console lines, exit status and output files are compared with expected ones.
 * Expected pixels come from expected_colour, which works from the source bytes alone, while
 * bitmap_pixel reads the written picture, so the two meet only in the comparison. Console
 * expectations are put together from the banner and the line that converting builds. Some tests
 * skip themselves when Pillow, /dev/full or enough address space is not there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "support/banners.h"
#include "support/files.h"
#include "support/process.h"
#include "zvunpack/decoder.h"

namespace {

// A tile is two planes of 5120 bytes, 10240 in all. A plane is 20 cell rows of 256 bytes, and of
// each row the first 16 bytes are hidden and the other 240 hold the 30 visible cells of 8 lines.
constexpr int kFileTileBytes = 10240;
constexpr int kFilePlaneBytes = 5120;
// The pixels follow 54 bytes of headers and a table of 16 colours of 4 bytes: 54 + 64 = 118.
constexpr int kPixelDataOffset = 118;

const std::string kUsage =
    "Usage: zvunpack [options] <file[,dest]> [file[,dest]...]\n"
    "Available options are:\n"
    "-palette <value>  - Select palette [0]\n"
    "                    0 - original\n"
    "                    1 - V9938\n"
    "                    2 - original/black and white\n"
    "                    3 - V9938/black and white\n"
    "-bgcolour <value> - Select background colour [1]\n";

// Varied plane content, so that a pixel taken from the wrong byte or bit shows.
std::string screen_file_bytes(int tiles, std::uint32_t seed = 12345) {
    // The content depends only on the tile count and the seed, so a test can build the same file
    // again and compare against it.
    std::string bytes(static_cast<std::size_t>(tiles) * kFileTileBytes, '\0');
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed seed
        // would overflow with undefined behaviour.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of such a generator repeat after short periods
        // and would give regular patterns. The cast drops bit 31.
        byte = static_cast<char>(seed >> 23);
    }
    return bytes;
}

// The cast matters where char is signed: 0xF1 would otherwise become negative, and shifting it
// right by 4 would give -1 instead of 15. The offset is not checked, so callers must test the size
// first.
std::uint8_t byte_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint8_t>(bytes[offset]);
}

// The colour number of area pixel (x, y) worked out from the file layout: tiles two
// across, a single screen with its pattern plane first, workspace tiles colour plane
// first; 0 where no tile lies.
int expected_colour(const std::string& file, int tiles, int x, int y) {
    // Tiles run left to right, then down: pixel (300, 100) is in tile 1, pixel (0, 160) in tile 2.
    // With an odd count such as 3, the bottom right quarter would be tile 3, which does not exist,
    // and reads as 0.
    const int tile = 2 * (y / 160) + (x >= 240 ? 1 : 0);
    if (tile >= tiles) return 0;
    const int tile_x = x % 240;
    const int tile_y = y % 160;
    // Skips whole cell rows, then the 16 hidden bytes, then whole cells, then lines within the
    // cell. Pixel (13, 27) gives 3 * 256 + 16 + 8 * 1 + 3 = 795.
    const std::size_t offset = (tile_y / 8) * 256 + 16 + 8 * (tile_x / 8) + tile_y % 8;
    std::size_t pattern = offset;
    std::size_t colour = kFilePlaneBytes + offset;
    // The defaults above are those of a single screen, where offset 795 has its pattern at 795 and
    // its colour at 5915. In tile 0 of a workspace the two change places.
    if (tiles > 1) {
        colour = static_cast<std::size_t>(tile) * kFileTileBytes + offset;
        pattern = colour + kFilePlaneBytes;
    }
    // The leftmost pixel is the highest bit: tile_x 13 is the sixth pixel of its cell, so it is
    // bit 7 - 5 = 2.
    const bool set = (byte_at(file, pattern) >> (7 - tile_x % 8)) & 1;
    // A set bit takes the foreground colour from the high nibble, a clear bit the background from
    // the low nibble.
    return set ? byte_at(file, colour) >> 4 : byte_at(file, colour) & 0x0F;
}

int read_le32(const std::string& bytes, std::size_t offset) {
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
    // 24 would run into the sign bit of an int.
    return static_cast<int>(static_cast<std::uint32_t>(byte_at(bytes, offset)) |
                            static_cast<std::uint32_t>(byte_at(bytes, offset + 1)) << 8 |
                            static_cast<std::uint32_t>(byte_at(bytes, offset + 2)) << 16 |
                            static_cast<std::uint32_t>(byte_at(bytes, offset + 3)) << 24);
}

// In a bitmap's header the width is at byte 18 and the height at byte 22, both little endian.
int bitmap_width(const std::string& bitmap) {
    return read_le32(bitmap, 18);
}
int bitmap_height(const std::string& bitmap) {
    return read_le32(bitmap, 22);
}

// Rows of a 4-bit bitmap are stored bottom row first, the left pixel in the high nibble.
int bitmap_pixel(const std::string& bitmap, int x, int y) {
    const int width = bitmap_width(bitmap);
    // A row takes width / 2 bytes with no padding added: the widths 240 and 480 give 120 and 240
    // bytes, already multiples of 4 as the format demands. Another width could need padding here.
    // For y = 0 the row is the last one in the file.
    const std::size_t row =
        kPixelDataOffset + static_cast<std::size_t>(bitmap_height(bitmap) - 1 - y) *
                               static_cast<std::size_t>(width / 2);
    const std::uint8_t pair = byte_at(bitmap, row + static_cast<std::size_t>(x / 2));
    return x % 2 == 0 ? pair >> 4 : pair & 0x0F;
}

// Colour-table entry as stored: blue, green, red, 0.
std::array<int, 4> colour_table_entry(const std::string& bitmap, int entry) {
    // The table starts right after the 14-byte file header and the 40-byte information header.
    const std::size_t at = 54 + 4 * static_cast<std::size_t>(entry);
    return {byte_at(bitmap, at), byte_at(bitmap, at + 1), byte_at(bitmap, at + 2),
            byte_at(bitmap, at + 3)};
}

// Builds the whole console line for one file, newline included. The destination must be passed as
// the program prints it: as typed when given after a comma, absolute when derived from the source
// name.
std::string converting(const std::string& source, const std::string& destination,
                       const std::string& result) {
    return "Converting " + source + " to " + destination + "... " + result + "\n";
}

// Gives each test its own empty directory and runs the program in it, so file names on the command
// line can be relative and a listing shows just what the test and the program left there.
class ZvunpackRun : public testing::Test {
protected:
    void SetUp() override {
        directory = make_temp_directory();
        // The directory must exist before this call. Resolving symbolic links matters when the
        // temporary directory is reached through one, because the expected absolute paths are
        // compared as text.
        absolute_directory = std::filesystem::canonical(directory).string();
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // The third argument is the working directory, which lets tests pass bare names such as
    // pic.zv.
    ProcessResult run(const std::vector<std::string>& arguments) const {
        return run_program(ZVUNPACK_PATH, arguments, directory);
    }
    // For the test's own file access; absolute() is for the names expected in console output.
    std::string path(const std::string& name) const { return directory + "/" + name; }
    std::string absolute(const std::string& name) const { return absolute_directory + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    std::vector<std::string> directory_entries() const { return directory_names(directory); }

    std::string directory;
    std::string absolute_directory;
};

// ---- Cell and tile expansion ----

TEST(ExpandCell, CellLineExamples) {
    // Lines 0 to 2 carry the examples; the rest repeat the first. The picture is 16 pixels
    // wide, so each line has 4 more bytes that must stay untouched.
    const std::uint8_t colours[8] = {0xF1, 0x4F, 0x21, 0xF1, 0xF1, 0xF1, 0xF1, 0xF1};
    // Pattern 0x00 with colour 0xF1 is all background, bytes 0x11. 0xF0 with 0x4F gives four
    // pixels of 4, then four of 15. 0xAA with 0x21 alternates 2 and 1, so each byte is 0x21.
    const std::uint8_t patterns[8] = {0x00, 0xF0, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Eight lines of 16 pixels, two pixels to a byte, make 8 * 8 = 64 bytes.
    std::array<std::uint8_t, 64> picture;
    picture.fill(0x99);
    expand_cell(patterns, colours, picture.data(), 16);
    const std::array<std::array<std::uint8_t, 4>, 3> expected = {{
        {0x11, 0x11, 0x11, 0x11},
        {0x44, 0x44, 0xFF, 0xFF},
        {0x21, 0x21, 0x21, 0x21},
    }};
    for (int line = 0; line < 8; ++line) {
        SCOPED_TRACE(line);
        const auto& bytes = expected[line < 3 ? line : 0];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(picture[line * 8 + i], bytes[i]);
        // The right half of each line must keep its filler, which shows that the cell writes 4
        // bytes and then steps by the picture's width.
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(picture[line * 8 + i], 0x99);
    }
}

// Visible cells start as background 1, and the hidden bytes get a pattern and colours that would
// show as 14 if they were read. The filler value 9 marks every place the tile must not touch.
TEST(ExpandTile, SkipsHiddenCellsAndStaysInsideItsTile) {
    std::vector<std::uint8_t> patterns(kFilePlaneBytes, 0x00);
    std::vector<std::uint8_t> colours(kFilePlaneBytes, 0x21);
    // The hidden part is the first 16 bytes of each of the 20 rows, in both planes.
    for (int row = 0; row < 20; ++row) {
        for (int i = 0; i < 16; ++i) {
            patterns[row * 256 + i] = 0xFF;
            colours[row * 256 + i] = 0xEE;
        }
    }
    patterns[795] = 0x04;  // pixel (13, 27): line 3 of the cell at 8..15, bit 2
    colours[795] = 0x53;
    // The tile fills the left half of a 480-pixel picture of 170 lines.
    std::vector<std::uint8_t> picture(240 * 170, 0x99);
    // The last argument is the width of the whole picture in pixels, not of the tile, since it
    // sets the distance between lines.
    expand_tile(patterns.data(), colours.data(), picture.data(), 480);
    for (int y = 0; y < 170; ++y) {
        for (int x = 0; x < 480; ++x) {
            const std::uint8_t pair = picture[y * 240 + x / 2];
            const int pixel = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
            // Later conditions override earlier ones: filler, then the tile's background, then the
            // one cell line that differs.
            int expected = 9;
            if (x < 240 && y < 160) expected = 1;
            if (y == 27 && x >= 8 && x < 16) expected = x == 13 ? 5 : 3;
            if (pixel != expected) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << pixel;
                // Stops at the first wrong pixel, as a misplaced tile could otherwise report up to
                // 81600 failures.
                return;
            }
        }
    }
}

// ---- Whole files ----

TEST_F(ZvunpackRun, BitmapSizeAndPixelsForEachTileCount) {
    struct Case {
        int tiles;
        std::size_t file_size;
        int width;
        int height;
    };
    // Width is 240 for one tile and 480 from two on, with 160 lines for each band of two tiles.
    // Size is 118 + width / 2 * height: 9 tiles need 5 bands, so 118 + 240 * 800 = 192118.
    const Case cases[] = {{1, 19318, 240, 160}, {2, 38518, 480, 160},  {3, 76918, 480, 320},
                          {4, 76918, 480, 320}, {8, 153718, 480, 640}, {9, 192118, 480, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiles);
        const std::string name = "t" + std::to_string(c.tiles);
        // Seeding with the tile count gives each file content of its own, so a picture left over
        // from another case would not match.
        const std::string file = screen_file_bytes(c.tiles, static_cast<std::uint32_t>(c.tiles));
        write_file(path(name + ".zv"), file);
        const ProcessResult result = run({name + ".zv"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output,
                  kZvunpackBanner + converting(name + ".zv", absolute(name + ".bmp"), "OK"));
        const std::string bitmap = read_file(path(name + ".bmp"));
        // Must hold before the pixels are read, because the readers index the string without a
        // bounds check.
        ASSERT_EQ(bitmap.size(), c.file_size);
        // Header fields by byte: 2 is the file size, 10 the start of the pixels, 28 the bits per
        // pixel and 46 the number of colours used.
        EXPECT_EQ(read_le32(bitmap, 2), static_cast<int>(c.file_size));
        EXPECT_EQ(read_le32(bitmap, 10), kPixelDataOffset);
        EXPECT_EQ(byte_at(bitmap, 28), 4);
        EXPECT_EQ(read_le32(bitmap, 46), 16);
        ASSERT_EQ(bitmap_width(bitmap), c.width);
        ASSERT_EQ(bitmap_height(bitmap), c.height);
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (bitmap_pixel(bitmap, x, y) != expected_colour(file, c.tiles, x, y)) {
                    // Counts every wrong pixel but names only the first three, to keep the report
                    // readable.
                    if (++mismatches <= 3) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Single pixels set at the byte and bit where the format puts them; the single screen
// and the workspace read the same offsets with the planes in opposite order.
TEST_F(ZvunpackRun, PlaneOrderAndPixelPlacement) {
    // One lit pixel: where its pattern and colour bytes lie in the file, which bit it is, and
    // where it must appear in the picture.
    struct Point {
        std::size_t pattern_offset;
        std::size_t colour_offset;
        int bit;
        int x;
        int y;
        int colour;
    };
    struct Case {
        int tiles;
        std::vector<Point> points;
    };
    // In the single screen (0, 0) is at pattern 16 and colour 5120 + 16 = 5136. In the workspace
    // tile 1 starts at 10240, so its colour byte is 10256 and its pattern byte 15376. The last
    // points test the far corner: 81919 is the last byte of 8 tiles and shows as (479, 639).
    const Case cases[] = {
        {1, {{16, 5136, 7, 0, 0, 2}, {795, 5915, 2, 13, 27, 3}, {5119, 10239, 0, 239, 159, 4}}},
        {8,
         {{5136, 16, 7, 0, 0, 2},
          {5915, 795, 2, 13, 27, 3},
          {15376, 10256, 7, 240, 0, 4},
          {25616, 20496, 7, 0, 160, 5},
          {81919, 76799, 0, 479, 639, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiles);
        std::string file(static_cast<std::size_t>(c.tiles) * kFileTileBytes, '\0');
        for (const Point& point : c.points) {
            file[point.pattern_offset] = static_cast<char>(1 << point.bit);
            // The colour goes in the high nibble and the background stays 0, so the other seven
            // pixels of the byte remain 0 and only the named pixel differs.
            file[point.colour_offset] = static_cast<char>(point.colour << 4);
        }
        const std::string name = "p" + std::to_string(c.tiles);
        write_file(path(name + ".zv"), file);
        ASSERT_EQ(run({name + ".zv"}).status, 0);
        const std::string bitmap = read_file(path(name + ".bmp"));
        const int width = bitmap_width(bitmap);
        const int height = bitmap_height(bitmap);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Pixels not named by a point must be 0, which also catches a point drawn twice.
                int expected = 0;
                for (const Point& point : c.points) {
                    if (point.x == x && point.y == y) expected = point.colour;
                }
                ASSERT_EQ(bitmap_pixel(bitmap, x, y), expected) << "(" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(ZvunpackRun, PillowReadsTheSamePixelsAndPalette) {
    const std::string python = "/usr/bin/python3";
    // Importing the module in a separate run tells whether it is installed, so a machine without
    // it skips the test instead of failing.
    if (run_program(python, {"-c", "import PIL"}).status != 0) GTEST_SKIP() << "no Pillow";
    // Three tiles leave the bottom right quarter empty, so the fill with colour 0 is checked by an
    // outside reader too.
    const std::string file = screen_file_bytes(3);
    write_file(path("pic.zv"), file);
    ASSERT_EQ(run({"-palette", "1", "-bgcolour", "15", "pic.zv"}).status, 0);
    const ProcessResult pillow = run_program(
        python, {std::string(ZV_SOURCE_DIR) + "/tests/pillow_read.py", path("pic.bmp")});
    ASSERT_EQ(pillow.status, 0);
    std::istringstream lines(pillow.output);
    std::string label;
    std::string mode;
    int width = 0;
    int height = 0;
    std::string palette;
    std::string pixels;
    // Reads words separated by white space. The label is overwritten each time and never checked,
    // so the order of the script's output matters: mode, size, palette, pixels.
    lines >> label >> mode >> label >> width >> height >> label >> palette >> label >> pixels;
    EXPECT_EQ(mode, "P");
    ASSERT_EQ(width, 480);
    ASSERT_EQ(height, 320);
    // The V9938 table with entry 15 (224, 224, 224) standing in for colour 0.
    // clang-format off
    const std::string expected_palette =
        "e0e0e0" "000000" "20c020" "60e060" "2020e0" "4060e0" "a02020" "40c0e0"
        "e02020" "e06060" "c0c020" "c0c080" "208020" "c040a0" "a0a0a0" "e0e0e0";
    // clang-format on
    EXPECT_EQ(palette.substr(0, expected_palette.size()), expected_palette);
    std::string expected_pixels;
    const char* digits = "0123456789abcdef";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each pixel is printed as a two-digit hexadecimal byte. Colour numbers stay below 16,
            // so the first digit is always 0.
            expected_pixels += '0';
            expected_pixels += digits[expected_colour(file, 3, x, y)];
        }
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 307200 characters.
    EXPECT_TRUE(pixels == expected_pixels) << "pixels differ";
}

// ---- Options ----

TEST_F(ZvunpackRun, PaletteAndBackgroundOptions) {
    using Entry = std::array<int, 4>;  // blue, green, red, 0
    // Entry 15 is the same in the original and both black and white tables, so entry 2 is needed
    // to tell which table was used.
    struct Case {
        std::vector<std::string> options;
        Entry entry_0;
        Entry entry_2;  // tells the table apart
        Entry entry_15;
    };
    const Entry black = {0, 0, 0, 0};
    const Entry original_2 = {59, 183, 71, 0};
    const Entry original_15 = {255, 255, 255, 0};
    const Entry v9938_2 = {32, 192, 32, 0};
    const Entry v9938_15 = {224, 224, 224, 0};
    const Entry grey_2 = {136, 136, 136, 0};
    // Entry 0 is black unless -bgcolour copies another entry of the chosen table into it:
    // -bgcolour 2 with -palette 2 puts the same grey in entries 0 and 2, whichever option comes
    // first. Palette numbers outside 0 to 3 fall back to 0, background numbers outside 1 to 15 to
    // 1. Of a repeated option the last value counts, and digits before other characters are used,
    // so 2x is 2.
    const Case cases[] = {
        {{}, black, original_2, original_15},
        {{"-palette", "1", "-bgcolour", "15"}, v9938_15, v9938_2, v9938_15},
        {{"-bgcolour", "15"}, original_15, original_2, original_15},
        {{"-palette", "2"}, black, grey_2, original_15},
        {{"-palette", "3"}, black, {144, 144, 144, 0}, original_15},
        {{"-palette", "7"}, black, original_2, original_15},
        {{"-palette", "-1"}, black, original_2, original_15},
        {{"-palette", "2x"}, black, grey_2, original_15},
        // A sign without digits is still a number, 0; "x" would name a palette file.
        {{"-palette", "+x"}, black, original_2, original_15},
        {{"-palette", " +2"}, black, grey_2, original_15},
        {{"-palette", "3", "-palette", "1"}, black, v9938_2, v9938_15},
        // 2^32 + 2 and 2^32 + 15 saturate rather than wrap around to 2 and 15.
        {{"-palette", "4294967298"}, black, original_2, original_15},
        {{"-bgcolour", "4294967311"}, black, original_2, original_15},
        {{"-bgcolour", "16"}, black, original_2, original_15},
        {{"-bgcolour", "0"}, black, original_2, original_15},
        {{"-bgcolour", "2", "-palette", "2"}, grey_2, grey_2, original_15},
    };
    write_file(path("pic.zv"), screen_file_bytes(1));
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& option : c.options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> arguments = c.options;
        arguments.push_back("pic.zv");
        // Each run replaces the pic.bmp of the run before, which is allowed because the program
        // recognises its own bitmap.
        ASSERT_EQ(run(arguments).status, 0);
        const std::string bitmap = read_file(path("pic.bmp"));
        ASSERT_EQ(bitmap.size(), 19318u);
        EXPECT_EQ(colour_table_entry(bitmap, 0), c.entry_0);
        EXPECT_EQ(colour_table_entry(bitmap, 1), black);
        EXPECT_EQ(colour_table_entry(bitmap, 2), c.entry_2);
        EXPECT_EQ(colour_table_entry(bitmap, 15), c.entry_15);
    }
}

// Here -palette takes "-bgcolour" as its value, which reads as 0 and selects the original table.
// The 3 is then left over as a source file name, and its failure does not stop a.zv from being
// converted.
TEST_F(ZvunpackRun, OptionValueIsConsumedWhateverItLooksLike) {
    write_file(path("a.zv"), screen_file_bytes(1));
    const ProcessResult result = run({"-palette", "-bgcolour", "3", "a.zv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kZvunpackBanner +
                                 converting("3", absolute("3.bmp"), "FAILED: File not found") +
                                 converting("a.zv", absolute("a.bmp"), "OK"));
    EXPECT_EQ(colour_table_entry(read_file(path("a.bmp")), 2),
              (std::array<int, 4>{59, 183, 71, 0}));
}

// A wrong command line is found before any conversion starts: even with a.zv ahead of the bad
// option, no a.bmp may appear. Option names are case-sensitive, and an option that needs a value
// is wrong at the end of the line.
TEST_F(ZvunpackRun, BadCommandLinesShowUsage) {
    write_file(path("a.zv"), screen_file_bytes(1));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-palette", "1"},
        {"a.zv", "-palette"},
        {"-Palette", "1", "a.zv"},
        {"-x", "a.zv"},
        {"-format", "gif", "a.zv"},
        {"-bgcolour"},
        {"a.zv", "-x", "1"},
    };
    for (const auto& arguments : cases) {
        std::string trace;
        for (const std::string& argument : arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace);
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.status, 1);
        // The usage text goes to standard output; the reason goes to standard error and is checked
        // separately below.
        EXPECT_EQ(result.output, kZvunpackBanner + kUsage);
        EXPECT_FALSE(exists("a.bmp"));
    }
    // Standard error names what is wrong.
    EXPECT_EQ(run({"-Palette", "1", "a.zv"}).errors, "zvunpack: unknown option -Palette\n");
    EXPECT_EQ(run({"a.zv", "-x", "1"}).errors, "zvunpack: unknown option -x\n");
    EXPECT_EQ(run({"a.zv", "-bgcolour"}).errors, "zvunpack: -bgcolour needs a value\n");
    EXPECT_EQ(run({"-format", "gif", "a.zv"}).errors,
              "zvunpack: -format gif is not one of the kinds written (png, bmp)\n");
}

// "-" as the destination writes the picture to standard output and every console line to
// standard error; "-" as the source reads standard input; -format chooses the kind whatever
// the destination's name. The bytes are those of the files written by name.
TEST_F(ZvunpackRun, StandardStreamsAndFormat) {
    write_file(path("a.zv"), screen_file_bytes(4));
    // These two files, written by name, are the reference for the comparisons that follow.
    ASSERT_EQ(run({"a.zv,a.bmp", "a.zv,a.png"}).status, 0);
    // The argument after the command becomes $0 in the shell, so the program's path needs no
    // quoting inside the command text.
    const auto shell = [&](const std::string& command) {
        return run_program("/bin/sh", {"-c", command, ZVUNPACK_PATH}, directory);
    };
    const ProcessResult hashes = shell("sha256sum a.bmp a.png");
    // sha256sum prints one line per file, starting with 64 hexadecimal digits, so the second hash
    // begins right after the first newline.
    const std::string bmp_hash = hashes.output.substr(0, 64);
    const std::string png_hash = hashes.output.substr(hashes.output.find('\n') + 1, 64);
    const ProcessResult piped = shell("\"$0\" a.zv,- | sha256sum");
    // The hash covers everything on standard output, so a single console line mixed into the
    // picture would change it.
    EXPECT_EQ(piped.output, bmp_hash + "  -\n");
    EXPECT_EQ(piped.errors, kZvunpackBanner + "Converting a.zv to -... OK\n");
    EXPECT_EQ(shell("\"$0\" -format png a.zv,- | sha256sum").output, png_hash + "  -\n");
    // With no destination given, a source of "-" sends its picture to standard output, as a
    // bitmap.
    EXPECT_EQ(shell("\"$0\" - <a.zv | sha256sum").output, bmp_hash + "  -\n");
    // The picture goes to a named file here, so the console lines are back on standard output.
    const ProcessResult from_input = shell("cat a.zv | \"$0\" -,b.bmp -format bmp");
    EXPECT_EQ(from_input.output, kZvunpackBanner + "Converting - to b.bmp... OK\n");
    EXPECT_TRUE(read_file(path("b.bmp")) == read_file(path("a.bmp")));
    ASSERT_EQ(run({"-format", "png", "a.zv,b.bmp", "-format", "bmp", "a.zv,b.png"}).status, 0);
    // The file called b.png must hold bitmap bytes: the name has no say once -format is given.
    EXPECT_TRUE(read_file(path("b.png")) == read_file(path("a.bmp")));
    ASSERT_EQ(run({"-format", "png", "a.zv,b.bmp"}).status, 0);
    EXPECT_TRUE(read_file(path("b.bmp")) == read_file(path("a.png")));
}

// Help is honoured even after an unknown option, and version even after a file name. Neither
// converts anything, so a.bmp must not exist at the end.
TEST_F(ZvunpackRun, HelpAndVersionEndTheRunAtOnce) {
    write_file(path("a.zv"), screen_file_bytes(1));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"a.zv", "-x", "-h"}}) {
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, kZvunpackBanner + kUsage);
        // The expected usage text does not mention -quiet, so this option is looked for in the
        // help on standard error.
        EXPECT_NE(result.errors.find("-quiet"), std::string::npos) << result.errors;
    }
    const ProcessResult version = run({"a.zv", "--version"});
    EXPECT_EQ(version.status, 0);
    // Version prints this one line without the banner, which leaves it easy for scripts to read.
    EXPECT_EQ(version.output, "zvunpack " ZV_VERSION "\n");
    EXPECT_EQ(version.errors, "");
    EXPECT_FALSE(exists("a.bmp"));
}

// Values replaced by the limits, or read as numbers they do not wholly spell, get a hint;
// failed files are counted at the end; -quiet leaves both out.
TEST_F(ZvunpackRun, HintsOnStandardError) {
    write_file(path("a.zv"), screen_file_bytes(1));
    // Pairs a command line with the exact text expected on standard error. The last case has only
    // valid values and must produce none.
    const struct {
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        {{"-bgcolour", "16", "a.zv"},
         "zvunpack: -bgcolour 16 is not a colour number (1 to 15); taken as 1\n"},
        {{"-bgcolour", "9x", "a.zv"}, "zvunpack: -bgcolour 9x is not a number; taken as 9\n"},
        {{"-palette", "-1", "a.zv"},
         "zvunpack: -palette -1 is not a palette number (0 to 3); taken as 0\n"},
        {{"a.zv", "missing.zv", "b.zv"}, "zvunpack: 2 of 3 files failed\n"},
        {{"-palette", "3", "-bgcolour", "15", "a.zv"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, c.errors);
        std::vector<std::string> quiet = c.arguments;
        // Runs the same command again with -quiet in front, which must silence the hints and the
        // count of failures alike.
        quiet.insert(quiet.begin(), "-quiet");
        EXPECT_EQ(run(quiet).errors, "");
    }
}

// ---- Failures and names ----

TEST_F(ZvunpackRun, InvalidLengthsCreateNothing) {
    // A file must hold at least one whole tile and nothing beyond whole tiles: empty, one byte
    // short and one byte over are all refused.
    for (const std::size_t length : {std::size_t{0}, std::size_t{10239}, std::size_t{10241}}) {
        SCOPED_TRACE(length);
        write_file(path("bad.zv"), std::string(length, '\x11'));
        const ProcessResult result = run({"bad.zv"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, kZvunpackBanner + converting("bad.zv", absolute("bad.bmp"),
                                                              "FAILED: Filelength is invalid"));
        // Only the source may be left, so no empty or partial bitmap is created for a refused
        // length.
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"bad.zv"});
    }
}

// 111850 tiles make 480 x 8948000 pixels, a bitmap of 118 + 2147520000 bytes: beyond the
// signed 32-bit size field, which one band fewer would still fit. The file is sparse.
TEST_F(ZvunpackRun, LengthWhoseBitmapOverflowsTheHeaderIsRefused) {
    // One band fewer would take 38400 bytes off the total of 2147520118 and give 2147481718, below
    // the limit of 2147483647.
    const off_t length = off_t{111850} * kFileTileBytes;
    // truncate needs an existing file, so an empty one is created first and then extended with
    // zeros that take no disk space.
    write_file(path("huge.zv"), "");
    ASSERT_EQ(truncate(path("huge.zv").c_str(), length), 0);
    const ProcessResult result = run({"huge.zv"});
    EXPECT_EQ(result.output, kZvunpackBanner + converting("huge.zv", absolute("huge.bmp"),
                                                          "FAILED: Filelength is invalid"));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"huge.zv"});
}

TEST_F(ZvunpackRun, MissingSource) {
    const ProcessResult result = run({"missing.zv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kZvunpackBanner + converting("missing.zv", absolute("missing.bmp"),
                                                          "FAILED: File not found"));
    EXPECT_TRUE(directory_entries().empty());
}

// A failure affects neither the files after it nor the exit status. With "pic.zv," both the source
// is missing and the destination empty, and the missing source is what gets reported.
TEST_F(ZvunpackRun, EveryFileGetsItsLineAndFailuresKeepStatusZero) {
    write_file(path("short.zv"), std::string(100, '\0'));
    const ProcessResult result = run({"gone.zv", "short.zv", "pic.zv,"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              kZvunpackBanner +
                  converting("gone.zv", absolute("gone.bmp"), "FAILED: File not found") +
                  converting("short.zv", absolute("short.bmp"), "FAILED: Filelength is invalid") +
                  converting("pic.zv", "", "FAILED: File not found"));
}

TEST_F(ZvunpackRun, DestinationAfterComma) {
    write_file(path("pic.zv"), screen_file_bytes(1));
    struct Case {
        std::string argument;
        std::string destination;
        std::string result;
    };
    // The first comma splits the argument and later ones belong to the destination, so
    // "pic.zv,out.x,y" writes out.x,y. An empty destination is an error rather than a request for
    // the derived name, and missing directories are not created.
    const Case cases[] = {
        {"pic.zv,out.bmp", "out.bmp", "OK"},
        {"pic.zv,", "", "FAILED: Cannot open output file"},
        {"pic.zv,no/such/dir/out.bmp", "no/such/dir/out.bmp", "FAILED: Cannot open output file"},
        {"pic.zv,out.x,y", "out.x,y", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const ProcessResult result = run({c.argument});
        EXPECT_EQ(result.output, kZvunpackBanner + converting("pic.zv", c.destination, c.result));
        if (c.result == "OK") {
            EXPECT_EQ(read_file(path(c.destination)).size(), 19318u);
        }
    }
    // A destination given by name replaces the derived one, so no pic.bmp may appear beside it.
    EXPECT_FALSE(exists("pic.bmp"));
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"out.bmp", "out.x,y", "pic.zv"}));
}

TEST_F(ZvunpackRun, DestinationFromSourceName) {
    std::filesystem::create_directory(path("d.x"));
    struct Case {
        std::string source;
        std::string destination;
    };
    // Only the last extension is replaced, so a.b.zv becomes a.b.bmp. A dot in a directory name
    // does not count: d.x/pic gets .bmp added. The printed path is normalised, which turns
    // ./d.x/../q.zv into q.bmp.
    const Case cases[] = {
        {"pic", "pic.bmp"},         {"pic.zv", "pic.bmp"},      {"a.b.zv", "a.b.bmp"},
        {"d.x/pic", "d.x/pic.bmp"}, {"./d.x/../q.zv", "q.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The first two cases share pic.bmp, so it is removed to make sure the size check sees a
        // newly written file.
        std::filesystem::remove(path(c.destination));
        write_file(path(c.source), screen_file_bytes(1));
        const ProcessResult result = run({c.source});
        EXPECT_EQ(result.output,
                  kZvunpackBanner + converting(c.source, absolute(c.destination), "OK"));
        EXPECT_EQ(read_file(path(c.destination)).size(), 19318u);
    }
}

// The picture must be made from the source's old content although it ends up under the same name.
TEST_F(ZvunpackRun, DestinationEqualToSourceReplacesIt) {
    const std::string file = screen_file_bytes(2);
    write_file(path("pic.zv"), file);
    const ProcessResult result = run({"pic.zv,pic.zv"});
    EXPECT_EQ(result.output, kZvunpackBanner + converting("pic.zv", "pic.zv", "OK"));
    const std::string bitmap = read_file(path("pic.zv"));
    ASSERT_EQ(bitmap.size(), 38518u);
    // This pixel lies in the second tile at (60, 100), so it depends on the colour byte at 10240 +
    // 3148 and the pattern byte 5120 further on.
    EXPECT_EQ(bitmap_pixel(bitmap, 300, 100), expected_colour(file, 2, 300, 100));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"pic.zv"});
}

TEST_F(ZvunpackRun, DestinationLongerThan255Characters) {
    std::string folder = "folder_of_thirty_two_characters_";
    std::string nested;
    // Ten levels of 33 characters each make 330, while each single name stays short enough for
    // common file systems.
    for (int level = 0; level < 10; ++level)
        nested += folder + "/";
    std::filesystem::create_directories(path(nested));
    write_file(path(nested + "pic.zv"), screen_file_bytes(1));
    const std::string explicit_destination = nested + "named.bmp";
    ASSERT_GT(explicit_destination.size(), 255u);
    // One run covers both ways to a long name: given after a comma, and derived from the source.
    const ProcessResult result =
        run({nested + "pic.zv," + explicit_destination, nested + "pic.zv"});
    EXPECT_EQ(result.output, kZvunpackBanner +
                                 converting(nested + "pic.zv", explicit_destination, "OK") +
                                 converting(nested + "pic.zv", absolute(nested + "pic.bmp"), "OK"));
    EXPECT_EQ(read_file(path(explicit_destination)).size(), 19318u);
    EXPECT_EQ(read_file(path(nested + "pic.bmp")).size(), 19318u);
}

// A source that cannot be sought is read whole first: every length a file may have
// converts from a pipe as from the file, and a wrong one is still a wrong length.
TEST_F(ZvunpackRun, SourceThroughAPipe) {
    // One tile and several have their planes in opposite order, which the total length decides,
    // and a pipe does not tell its length until it ends.
    for (const int tiles : {1, 3, 8}) {
        SCOPED_TRACE(tiles);
        write_file(path("pic.zv"), screen_file_bytes(tiles));
        ASSERT_EQ(run({"pic.zv,file.bmp"}).status, 0);
        const ProcessResult piped = run_program(
            "/bin/sh", {"-c", "cat pic.zv | exec \"$0\" /dev/stdin,piped.bmp", ZVUNPACK_PATH},
            directory);
        EXPECT_EQ(piped.output, kZvunpackBanner + converting("/dev/stdin", "piped.bmp", "OK"));
        EXPECT_TRUE(read_file(path("piped.bmp")) == read_file(path("file.bmp")));
    }
    write_file(path("short.zv"), std::string(10239, '\x11'));
    const ProcessResult piped_short = run_program(
        "/bin/sh", {"-c", "cat short.zv | exec \"$0\" /dev/stdin,short.bmp", ZVUNPACK_PATH},
        directory);
    EXPECT_EQ(piped_short.output, kZvunpackBanner + converting("/dev/stdin", "short.bmp",
                                                               "FAILED: Filelength is invalid"));
    EXPECT_FALSE(exists("short.bmp"));
}

TEST_F(ZvunpackRun, WriteErrorIsReported) {
    // Linux provides /dev/full, a device that opens normally but fails each write as if the disk
    // were full. The error therefore comes after the destination was opened.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    write_file(path("pic.zv"), screen_file_bytes(1));
    const ProcessResult result = run({"pic.zv,/dev/full"});
    EXPECT_EQ(result.output,
              kZvunpackBanner + converting("pic.zv", "/dev/full", "FAILED: Write error"));
}

// Run with a 100 MB address-space limit: the first case cannot hold the file, the second
// holds the file but not the picture. Sparse files keep the disk untouched.
TEST_F(ZvunpackRun, OutOfMemory) {
    if (kShadowMemorySanitizer)
        GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
    // The limit is 102400 units of 1024 bytes, about 104.9 million bytes. 20000 tiles are 204.8
    // million bytes and exceed it alone. 4000 tiles are 41 million and fit, but their picture
    // needs another 76.8 million.
    for (const off_t tiles : {off_t{20000}, off_t{4000}}) {
        SCOPED_TRACE(tiles);
        write_file(path("big.zv"), "");
        ASSERT_EQ(truncate(path("big.zv").c_str(), tiles * kFileTileBytes), 0);
        const ProcessResult result = run_program(
            "/bin/sh", {"-c", "ulimit -v 102400 && exec \"$0\" \"$@\"", ZVUNPACK_PATH, "big.zv"},
            directory);
        EXPECT_EQ(result.output, kZvunpackBanner + converting("big.zv", absolute("big.bmp"),
                                                              "FAILED: Out of memory"));
        // Running out of memory must not leave a destination behind.
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"big.zv"});
    }
}

}  // namespace

// ---- PNG destinations and the derived-name guard ----

namespace {

// Pillow's "mode", "palette" and "pixels" lines of a picture, as tests/pillow_read.py prints
// them; empty when Pillow cannot read it.
std::string pillow_view(const std::string& path) {
    const ProcessResult pillow = run_program(
        "/usr/bin/python3", {std::string(ZV_SOURCE_DIR) + "/tests/pillow_read.py", path});
    return pillow.status == 0 ? pillow.output : "";
}

// The complaint about a derived destination that exists but does not look like the program's own
// output. It differs from the plain message for a file that cannot be opened.
const std::string kNotOurs =
    "FAILED: Cannot open output file: it exists and zvunpack did not write it (to replace it, "
    "name it after a comma)";

}  // namespace

TEST_F(ZvunpackRun, PngDestinationHoldsTheBitmapsPaletteAndPixels) {
    if (run_program("/usr/bin/python3", {"-c", "import PIL"}).status != 0) GTEST_SKIP();
    write_file(path("pic.zv"), screen_file_bytes(3));
    for (const char* destination : {"pic.bmp", "pic.png", "Other.PNG"}) {
        const std::string argument = std::string("pic.zv,") + destination;
        EXPECT_EQ(run({"-palette", "1", "-bgcolour", "15", argument}).output,
                  kZvunpackBanner + converting("pic.zv", destination, "OK"));
    }
    const std::string png = read_file(path("pic.png"));
    // The fields checked below end at byte 25, so a shorter file must stop the test here.
    ASSERT_GT(png.size(), 26u);
    // The first byte of the PNG signature is not a letter; the three letters follow it.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(byte_at(png, 24), 4);  // bits per pixel
    EXPECT_EQ(byte_at(png, 25), 3);  // palette colours
    const std::string from_bitmap = pillow_view(path("pic.bmp"));
    // Shows that Pillow really read the bitmap. Without it, two unreadable files would both give
    // an empty view and compare as equal.
    ASSERT_NE(from_bitmap.find("mode P\nsize 480 320\n"), std::string::npos);
    EXPECT_TRUE(pillow_view(path("pic.png")) == from_bitmap);
    EXPECT_TRUE(pillow_view(path("Other.PNG")) == from_bitmap);
}

// 12501 tiles make 1000160 lines, beyond the million rows libpng writes by default. The
// source is sparse: every tile is colour 0.
TEST_F(ZvunpackRun, PngDestinationOfMoreThanAMillionLines) {
    write_file(path("tall.zv"), "");
    // An odd count of 12501 tiles needs 6251 bands of 160 lines, hence 1000160.
    ASSERT_EQ(truncate(path("tall.zv").c_str(), off_t{12501} * kFileTileBytes), 0);
    EXPECT_EQ(run({"tall.zv,tall.png"}).output,
              kZvunpackBanner + converting("tall.zv", "tall.png", "OK"));
    const std::string png = read_file(path("tall.png"));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Width and height are stored with the high byte first, and 0x0F42E0 is 1000160. The explicit
    // length 8 is needed because the text contains zero bytes, the very first among them.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\xE0\0\x0F\x42\xE0", 8));  // 480 x 1000160
    // The closing chunk has 4 bytes of length, 4 of type and 4 of checksum, so its type starts 8
    // bytes before the end. Finding it there shows the file was finished.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST_F(ZvunpackRun, DerivedDestinationNeverReplacesAFileOfAnotherProgram) {
    write_file(path("pic.zv"), screen_file_bytes(1));
    ASSERT_EQ(run({"pic.zv,ours.bmp"}).status, 0);
    const std::string ours = read_file(path("ours.bmp"));
    // Returns a copy of a genuine output file with one byte altered, so each case differs from
    // what the program writes in a single header field.
    const auto changed = [&](std::size_t offset, char value) {
        std::string bytes = ours;
        bytes[offset] = value;
        return bytes;
    };
    // A derived destination counts as the program's own only if its length and header fields fit.
    // Byte 18 belongs to the width, 22 to the height, 28 to the bits per pixel, 30 to the
    // compression, 38 to the resolution and 46 to the colour count; changing one is enough for a
    // refusal.
    const std::vector<std::pair<std::string, std::string>> others = {
        {"Photograph", std::string("BM") + std::string(200, '\x7F')},
        {"Empty", ""},
        {"OneByteShort", ours.substr(0, ours.size() - 1)},
        {"OneByteLonger", ours + "x"},
        {"OtherWidth", changed(18, '\x64')},
        {"OtherHeight", changed(22, '\x64')},
        {"EightBits", changed(28, 8)},
        {"OtherResolution", changed(38, 0)},
        {"FifteenColours", changed(46, 15)},
        {"Compressed", changed(30, 2)},
    };
    for (const auto& [name, bytes] : others) {
        SCOPED_TRACE(name);
        write_file(path("pic.bmp"), bytes);
        EXPECT_EQ(run({"pic.zv"}).output,
                  kZvunpackBanner + converting("pic.zv", absolute("pic.bmp"), kNotOurs));
        // A refusal must leave the existing file as it was, byte for byte.
        EXPECT_TRUE(read_file(path("pic.bmp")) == bytes);
    }
    std::filesystem::remove(path("pic.bmp"));
    // A directory under the derived name is refused with the same message.
    std::filesystem::create_directory(path("pic.bmp"));
    EXPECT_EQ(run({"pic.zv"}).output,
              kZvunpackBanner + converting("pic.zv", absolute("pic.bmp"), kNotOurs));
    std::filesystem::remove(path("pic.bmp"));
    // Named after a comma, the same file is replaced on purpose.
    write_file(path("pic.bmp"), "a photograph");
    EXPECT_EQ(run({"pic.zv,pic.bmp"}).output,
              kZvunpackBanner + converting("pic.zv", "pic.bmp", "OK"));
    // Both pictures come from the same source and options, so they must be identical.
    EXPECT_TRUE(read_file(path("pic.bmp")) == ours);
}

TEST_F(ZvunpackRun, DerivedDestinationItWroteIsReplaced) {
    // The sizes go down as well as up. After 8 tiles the single screen must shrink the file from
    // 153718 to 19318 bytes, or the next round would meet a bitmap of the wrong length and refuse
    // to replace it.
    for (const int tiles : {8, 1, 3, 4}) {
        SCOPED_TRACE(tiles);
        const std::string file = screen_file_bytes(tiles, static_cast<std::uint32_t>(tiles));
        write_file(path("pic.zv"), file);
        EXPECT_EQ(run({"pic.zv"}).output,
                  kZvunpackBanner + converting("pic.zv", absolute("pic.bmp"), "OK"));
        const std::string bitmap = read_file(path("pic.bmp"));
        EXPECT_EQ(bitmap_pixel(bitmap, 100, 60), expected_colour(file, tiles, 100, 60));
    }
}
