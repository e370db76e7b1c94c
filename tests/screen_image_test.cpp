// The screen-image layout: where every pixel lives, the blank content, the file forms.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/file_handle.h"
#include "common/screen_image.h"

namespace {

TEST(ScreenImage, PixelPositionsOfTheWorkedExamples) {
    struct Case {
        int x, y, colour_byte;
    };
    // Offsets of the colour byte in a ScreenImage (and in a workspace file).
    const std::vector<Case> cases = {{0, 0, 16},      {13, 27, 795},   {239, 159, 5119},
                                     {240, 0, 10256}, {0, 160, 20496}, {479, 639, 76799},
                                     {7, 0, 16},      {8, 0, 24},      {0, 8, 272}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(cell_line_offset(c.x, c.y), c.colour_byte);
    }
}

TEST(ScreenImage, ClearingGivesTheBlankContentInEveryTile) {
    ScreenImage screen;
    // 0x55 is neither blank value, so a byte that clearing skips shows up in the loop.
    screen.fill(0x55);
    clear_screen_image(screen);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        // Each tile holds its colour plane first and its pattern plane second. With no pattern bit
        // set, a pixel takes the low half of 0xF1, colour 1.
        const bool colour_plane = i % kTileBytes < kPlaneBytes;
        ASSERT_EQ(screen[i], colour_plane ? 0xF1 : 0x00) << "byte " << i;
    }
}

TEST(ScreenImage, TileCountFollowsThePictureSize) {
    struct Case {
        int width, height, tiles;
    };
    // One tile serves up to 240x160. Beyond that the height alone decides between 4 and 8:
    // 1000x100 still gives 4, while 240x321 gives 8. Larger pictures stay at 8.
    const std::vector<Case> cases = {{240, 160, 1}, {1, 1, 1},      {240, 161, 4}, {241, 160, 4},
                                     {200, 300, 4}, {1000, 100, 4}, {480, 320, 4}, {240, 321, 8},
                                     {480, 640, 8}, {5000, 5000, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(screen_tile_count(c.width, c.height), c.tiles);
    }
}

TEST(ScreenImage, LayoutFromTheLengthAlone) {
    struct Case {
        std::int64_t length;
        bool valid;
        std::int64_t tiles;
        int width;
        std::int64_t height;
    };
    // Two tiles stand side by side, so an odd count rounds up to a full row: 9 tiles make 5 rows
    // of 160 lines, 800 in all. The last length is over 10 thousand million bytes and fails if any
    // step narrows it to 32 bits.
    const std::vector<Case> cases = {
        {0, false, 0, 0, 0},
        {-1, false, 0, 0, 0},
        {10239, false, 0, 0, 0},
        {10241, false, 0, 0, 0},
        {10240, true, 1, 240, 160},
        {20480, true, 2, 480, 160},
        {30720, true, 3, 480, 320},
        {40960, true, 4, 480, 320},
        {81920, true, 8, 480, 640},
        {92160, true, 9, 480, 800},
        {10240LL * 1000001, true, 1000001, 480, 80000160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const auto layout = screen_file_layout(c.length);
        ASSERT_EQ(layout.has_value(), c.valid);
        // A refused length has no layout, so the fields below must not be read.
        if (!c.valid) continue;
        EXPECT_EQ(layout->tiles, c.tiles);
        EXPECT_EQ(layout->width, c.width);
        EXPECT_EQ(layout->height, c.height);
    }
}

TEST(ScreenImage, TilePlacementsOfBothForms) {
    const ScreenFileLayout single = *screen_file_layout(10240);
    const TilePlacement only = screen_tile_placement(single, 0);
    EXPECT_EQ(only.pattern_offset, 0);
    EXPECT_EQ(only.colour_offset, 5120);
    EXPECT_EQ(only.column, 0);
    EXPECT_EQ(only.line, 0);

    const ScreenFileLayout nine = *screen_file_layout(92160);
    const TilePlacement fourth = screen_tile_placement(nine, 3);
    EXPECT_EQ(fourth.colour_offset, 30720);
    EXPECT_EQ(fourth.pattern_offset, 35840);
    EXPECT_EQ(fourth.column, 240);
    EXPECT_EQ(fourth.line, 160);
    const TilePlacement last = screen_tile_placement(nine, 8);
    EXPECT_EQ(last.colour_offset, 81920);
    EXPECT_EQ(last.column, 0);
    EXPECT_EQ(last.line, 640);
}

// Returns what write_screen_file puts in a temporary file. The length is the stream position right
// after writing, so it must be taken before the rewind, which the switch from writing to reading
// needs as well.
std::string written_bytes(const ScreenImage& screen, int tiles) {
    FileHandle stream(std::tmpfile());
    EXPECT_TRUE(write_screen_file(stream.get(), screen, tiles));
    std::string bytes(static_cast<std::size_t>(std::ftell(stream.get())), '\0');
    std::rewind(stream.get());
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
    return bytes;
}

TEST(ScreenImage, SingleScreenStoresThePatternPlaneFirst) {
    ScreenImage screen;
    clear_screen_image(screen);
    screen[cell_line_offset(13, 27)] = 0x4F;
    screen[cell_line_offset(13, 27) + kPlaneBytes] = 0xA5;
    screen[cell_line_offset(240, 0)] = 0x23;  // tile 1 is not written in this form
    const std::string single = written_bytes(screen, 1);
    ASSERT_EQ(single.size(), 10240u);
    EXPECT_EQ(static_cast<std::uint8_t>(single[795]), 0xA5);
    // The colour byte moves behind the pattern plane: 795 + 5120 = 5915.
    EXPECT_EQ(static_cast<std::uint8_t>(single[5915]), 0x4F);
    // No other byte set here is 0x23, so finding it would mean tile 1 was written.
    EXPECT_EQ(single.find('\x23'), std::string::npos);
}

TEST(ScreenImage, WorkspacesAreTheFirstTilesAsInMemory) {
    ScreenImage screen;
    clear_screen_image(screen);
    screen[cell_line_offset(479, 639)] = 0x9C;
    screen[cell_line_offset(479, 639) + kPlaneBytes] = 0x01;
    const std::string four = written_bytes(screen, 4);
    ASSERT_EQ(four.size(), 40960u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 40960 bytes twice.
    EXPECT_TRUE(four == std::string(reinterpret_cast<const char*>(screen.data()), 40960));
    const std::string eight = written_bytes(screen, 8);
    ASSERT_EQ(eight.size(), 81920u);
    // The marked pixel is in tile 7, so only the eight-tile form holds it; its pattern byte is the
    // last of the file.
    EXPECT_EQ(static_cast<std::uint8_t>(eight[76799]), 0x9C);
    EXPECT_EQ(static_cast<std::uint8_t>(eight[81919]), 0x01);
}

TEST(ScreenImage, AShortWriteFails) {
    ScreenImage screen;
    clear_screen_image(screen);
    FileHandle full(std::fopen("/dev/full", "wb"));
    ASSERT_NE(full, nullptr);
    // Without a buffer the device's refusal reaches the write itself, not a later flush or close.
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    EXPECT_FALSE(write_screen_file(full.get(), screen, 1));
    EXPECT_FALSE(write_screen_file(full.get(), screen, 8));
}

}  // namespace
