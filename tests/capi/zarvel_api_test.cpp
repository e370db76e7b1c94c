// The C API against the programs: the same picture given to zarvel_pack and, as a 24-bit
// bitmap, to zvpack gives the same bytes; zarvel_unpack gives the colour numbers of
// zvunpack's bitmaps; and every failure is a code with a text.
#include "zarvel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/image_buffer.h"
#include "common/pictures/bitmap.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns its pixel bytes, while zarvel_picture only points at them. A width of 0 marks a bitmap that
// could not be read, and the tests that need photographs skip themselves on it.
struct RgbPicture {
    Bytes pixels;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    // The format value also serves as the number of bytes per pixel in from_bitmap: 3 for RGB, 4
    // for RGBA.
    int format = ZARVEL_RGB8;
};

// Borrows the pixels rather than copying them, so the RgbPicture must outlive the result and its
// vector must not be resized in the meantime.
zarvel_picture view(const RgbPicture& picture) {
    return {picture.pixels.data(), picture.width, picture.height, picture.stride, picture.format};
}

// The bitmap's pixels as RGB or RGBA rows, with a few bytes of padding after each row so
// that the stride is honoured; alpha is opaque.
RgbPicture from_bitmap(const std::string& path, int format) {
    RgbPicture picture;
    ImageBuffer bgr;
    // On a failed read the picture goes back without pixels. Callers look at the width and not at
    // an error code.
    if (read_bitmap(path.c_str(), picture.width, picture.height, bgr) != 0) return picture;
    picture.format = format;
    // A row of 70 RGB pixels takes 70 * 3 + 5 = 215 bytes.
    picture.stride = static_cast<std::size_t>(picture.width) * format + 5;
    // The padding keeps the value 0xEE, so a reader that ignored the stride would take in stray
    // bytes and shifted pixels, and the comparison with the program's output would show it.
    picture.pixels.assign(picture.stride * picture.height, 0xEE);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // The source rows follow each other without padding at 3 bytes a pixel, unlike the
            // target rows, which are found by the stride.
            const std::uint8_t* source =
                &bgr[3 * (static_cast<std::size_t>(y) * picture.width + x)];
            std::uint8_t* target = &picture.pixels[y * picture.stride + x * format];
            // The source order is blue, green, red, so the first and third bytes change places.
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            if (format == ZARVEL_RGBA8) target[3] = 255;
        }
    }
    return picture;
}

// Packs into a buffer of the largest size and cuts it to the length reported. A failure is
// recorded without stopping the test, so the caller's comparison still runs. The noise and the
// packer may both be null, and then each call stands alone.
Bytes pack(const RgbPicture& picture, const zarvel_pack_settings& settings,
           zarvel_noise* noise = nullptr, zarvel_packer* packer = nullptr) {
    Bytes output(ZARVEL_PACKED_SIZE_MAX);
    std::size_t length = 0;
    const zarvel_picture source = view(picture);
    EXPECT_EQ(zarvel_pack(packer, &source, &settings, noise, output.data(), output.size(), &length),
              ZARVEL_OK);
    output.resize(length);
    return output;
}

// Turns the text of read_file into unsigned bytes, so that files compare directly with the output
// of pack.
Bytes file_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return Bytes(text.begin(), text.end());
}

// The struct has no values until the library fills it. Tests start from here and change single
// fields, just as a command line for zvpack names only the options that differ.
zarvel_pack_settings defaults() {
    zarvel_pack_settings settings;
    zarvel_default_pack_settings(&settings);
    return settings;
}

const std::string kPhotos = std::string(ZV_SHARED_DIR) + "/photos/";
const char* const kPhotoNames[] = {"astronaut.bmp", "coffee.bmp", "camera.bmp"};

TEST(ZarvelApi, PacksEachPhotographAsZvpackDoesInEveryDitherMode) {
    const std::string directory = make_temp_directory();
    for (const char* name : kPhotoNames) {
        const std::string path = kPhotos + name;
        const RgbPicture rgb = from_bitmap(path, ZARVEL_RGB8);
        // The skip leaves the whole test and not just this turn of the loop.
        if (rgb.width == 0) GTEST_SKIP() << "no photographs in " << kPhotos;
        const RgbPicture rgba = from_bitmap(path, ZARVEL_RGBA8);
        for (int dither = 0; dither <= 3; ++dither) {
            SCOPED_TRACE(std::string(name) + " dither " + std::to_string(dither));
            // The last argument joins the input and output names with a comma. The output name is
            // relative and is looked for in the temporary directory afterwards.
            const ProcessResult run = run_program(
                ZVPACK_PATH, {"-dither", std::to_string(dither), path + ",out.zv"}, directory);
            // Every run writes the same out.zv, so a failed run has to end the test here;
            // otherwise the file of the previous dither mode could be compared.
            ASSERT_EQ(run.status, 0);
            const Bytes expected = file_bytes(directory + "/out.zv");
            zarvel_pack_settings settings = defaults();
            settings.dither = dither;
            EXPECT_TRUE(pack(rgb, settings) == expected);
            // Opaque alpha must change nothing: (c * 255 + 127) / 255 is c again for every colour
            // value.
            EXPECT_TRUE(pack(rgba, settings) == expected);
        }
    }
}

// Every stage of zvpack on, and two pictures in one run: the second continues the noise.
TEST(ZarvelApi, ContinuesTheNoiseFromPictureToPictureAsARunDoes) {
    const std::string first = kPhotos + "coffee.bmp";
    const std::string second = kPhotos + "camera.bmp";
    const RgbPicture one = from_bitmap(first, ZARVEL_RGB8);
    const RgbPicture two = from_bitmap(second, ZARVEL_RGB8);
    if (one.width == 0 || two.width == 0) GTEST_SKIP() << "no photographs in " << kPhotos;
    const std::string directory = make_temp_directory();
    // Both pictures go through one process, because the noise is carried over only within a run.
    const ProcessResult run = run_program(
        ZVPACK_PATH,
        {"-scale", "2", "-gamma", "1.4", "-brightness", "60", "-filter", "3", "-noise", "80",
         "-weight", "1,2,3,4", "-centre", "3", "-palette", "1", first + ",a.zv", second + ",b.zv"},
        directory);
    ASSERT_EQ(run.status, 0);
    // These fields repeat the command line above one for one; a change to either side needs the
    // same change on the other.
    zarvel_pack_settings settings = defaults();
    settings.scale = 2;
    settings.gamma = 1.4f;
    settings.brightness = 60;
    settings.filter = 3;
    settings.noise = 80;
    settings.weights[0] = 1;
    settings.weights[1] = 2;
    settings.weights[2] = 3;
    settings.weights[3] = 4;
    settings.centre = 3;
    settings.palette = 1;
    zarvel_packer* packer = nullptr;
    ASSERT_EQ(zarvel_packer_create(&packer), ZARVEL_OK);
    // One noise state serves both calls, and the calls must keep the order of the command line.
    // Starting afresh for the second picture would give other noise than b.zv holds.
    zarvel_noise noise = {0};
    EXPECT_TRUE(pack(one, settings, &noise, packer) == file_bytes(directory + "/a.zv"));
    EXPECT_TRUE(pack(two, settings, &noise, packer) == file_bytes(directory + "/b.zv"));
    zarvel_packer_destroy(packer);
}

// A palette of the caller's packs as zvpack with the same colours from a palette file; NULL
// and a copy of a built-in table pack as that table.
TEST(ZarvelApi, PacksWithThePaletteOfTheCaller) {
    const std::string directory = make_temp_directory();
    constexpr int kWidth = 70, kHeight = 30;
    Bytes bgr;
    // Blue follows the pixel index and wraps at 256, green follows the row and red the column.
    // Pixel 75 is row 1, column 5, and gets blue 525 - 512 = 13, green 8 and red 15.
    for (int i = 0; i < kWidth * kHeight; ++i) {
        bgr.push_back(static_cast<std::uint8_t>(i * 7));
        bgr.push_back(static_cast<std::uint8_t>(i / kWidth * 8));
        bgr.push_back(static_cast<std::uint8_t>(i % kWidth * 3));
    }
    const std::string bitmap = directory + "/in.bmp";
    ASSERT_EQ(write_bitmap(bitmap.c_str(), 24, 0, kWidth, kWidth, kHeight, bgr.data(), nullptr), 0);
    // Entry 0 stays black and is left out of the palette file, which therefore has 15 lines, for
    // entries 1 to 15.
    std::array<std::uint8_t, 48> own{};
    std::string hex;
    for (int entry = 1; entry < 16; ++entry) {
        // Six hex digits, the newline and the terminating zero fill the 8 bytes exactly. Entry 1
        // is 17, 242, 1 and gives 11f201.
        char line[8];
        own[3 * entry] = static_cast<std::uint8_t>(entry * 17);
        own[3 * entry + 1] = static_cast<std::uint8_t>(255 - entry * 13);
        own[3 * entry + 2] = static_cast<std::uint8_t>(entry * entry);
        std::snprintf(line, sizeof line, "%02x%02x%02x\n", own[3 * entry], own[3 * entry + 1],
                      own[3 * entry + 2]);
        hex += line;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // zvpack opens it.
    std::ofstream(directory + "/own.hex") << hex;
    ASSERT_EQ(run_program(ZVPACK_PATH, {"-palette", "own.hex", "in.bmp,own.zv"}, directory).status,
              0);
    const RgbPicture rgb = from_bitmap(bitmap, ZARVEL_RGB8);
    const zarvel_picture source = view(rgb);
    zarvel_pack_settings settings = defaults();
    // Names the table that applies when no palette is passed; a palette passed by the caller takes
    // its place.
    settings.palette = 2;
    const auto pack_with = [&](const std::uint8_t* palette) {
        Bytes output(ZARVEL_PACKED_SIZE_MAX);
        std::size_t length = 0;
        EXPECT_EQ(zarvel_pack_with_palette(nullptr, &source, &settings, palette, nullptr,
                                           output.data(), output.size(), &length),
                  ZARVEL_OK);
        output.resize(length);
        return output;
    };
    EXPECT_TRUE(pack_with(own.data()) == file_bytes(directory + "/own.zv"));
    std::array<std::uint8_t, 48> grey{};
    // Background 1 is black, so entry 0 of the copy stays black too. Another background would put
    // its own colour there and the copy would no longer match the table.
    ASSERT_EQ(zarvel_palette_rgb(2, 1, grey.data()), ZARVEL_OK);
    EXPECT_TRUE(pack_with(grey.data()) == pack(rgb, settings));
    EXPECT_TRUE(pack_with(nullptr) == pack(rgb, settings));
    // Without this check the test could pass even if the palette argument had no effect on a
    // picture.
    EXPECT_FALSE(pack_with(own.data()) == pack(rgb, settings));
}

// A pixel of alpha a shows (c * a + 127) / 255 of its colour c.
TEST(ZarvelApi, CompositesTranslucentPixelsOverBlack) {
    // Both pictures begin without pixels and are filled in step, one with alpha and one with the
    // colours already composited by hand.
    RgbPicture rgba{{}, 37, 21, 37 * 4, ZARVEL_RGBA8};
    RgbPicture rgb{{}, 37, 21, 37 * 3, ZARVEL_RGB8};
    for (int i = 0; i < 37 * 21; ++i) {
        // The step of 37 shares no factor with 256, so the 777 pixels go through every alpha
        // value, 0 and 255 included.
        const int alpha = (i * 37) % 256;
        const std::array<int, 3> colour = {(i * 7) % 256, (i * 13 + 50) % 256, (i * 29) % 256};
        for (int c = 0; c < 3; ++c) {
            rgba.pixels.push_back(static_cast<std::uint8_t>(colour[c]));
            // Adding 127 rounds to the nearest value: colour 58 at alpha 74 gives 4419 / 255 = 17,
            // where plain division of 4292 would give 16.
            rgb.pixels.push_back(static_cast<std::uint8_t>((colour[c] * alpha + 127) / 255));
        }
        rgba.pixels.push_back(static_cast<std::uint8_t>(alpha));
    }
    for (int dither = 0; dither <= 3; ++dither) {
        zarvel_pack_settings settings = defaults();
        settings.dither = dither;
        EXPECT_TRUE(pack(rgba, settings) == pack(rgb, settings)) << "dither " << dither;
    }
}

// The tiles follow the extent of the placed picture, as in zvpack.
TEST(ZarvelApi, KnowsThePackedSizeBeforehand) {
    struct Case {
        int width;
        int height;
        int scale;
        int centre;
        std::size_t size;
    };
    // A tile is 10240 bytes and the sizes step through 1, 4 and 8 tiles. 240x160 still fits one
    // tile, and one more pixel in either direction takes four; 480x321 takes eight, and 2000x3000
    // takes no more than that. Scale and centre alone can also move a 100x50 picture to a larger
    // size.
    const Case cases[] = {
        {240, 160, 0, 0, 10240}, {241, 160, 0, 0, 40960}, {240, 161, 0, 0, 40960},
        {480, 320, 0, 0, 40960}, {480, 321, 0, 0, 81920}, {2000, 3000, 0, 0, 81920},
        {100, 50, 0, 2, 40960},  {100, 50, 0, 3, 81920},  {100, 50, 3, 0, 40960},
        {100, 50, 1, 0, 10240},  {1, 1, 0, 0, 10240},
    };
    for (const Case& c : cases) {
        zarvel_pack_settings settings = defaults();
        settings.scale = c.scale;
        settings.centre = c.centre;
        settings.dither = 0;
        std::size_t size = 0;
        ASSERT_EQ(zarvel_packed_size(c.width, c.height, &settings, &size), ZARVEL_OK);
        EXPECT_EQ(size, c.size) << c.width << "x" << c.height << " scale " << c.scale;
        // An even grey picture is enough, since only the length of the packed result is checked
        // against the size foretold.
        const RgbPicture grey{Bytes(static_cast<std::size_t>(c.width) * c.height * 3, 100), c.width,
                              c.height, static_cast<std::size_t>(c.width) * 3, ZARVEL_RGB8};
        EXPECT_EQ(pack(grey, settings).size(), c.size) << c.width << "x" << c.height;
    }
}

// The 4-bit pixels of zvunpack's bitmap (rows bottom-up, high nibble first) against the
// colour numbers of zarvel_unpack, for a single screen and a workspace of 5 tiles.
// zvpack -debug writes the picture after its last stage that runs: the prepared picture.
TEST(ZarvelApi, PreparesThePictureAsZvpacksStagesLeaveIt) {
    const std::string path = kPhotos + "coffee.bmp";
    const RgbPicture rgba = from_bitmap(path, ZARVEL_RGBA8);
    if (rgba.width == 0) GTEST_SKIP() << "no photographs in " << kPhotos;
    // Pairs a command line with the same settings for the API, and names the bitmap left by the
    // last stage those options switch on.
    struct Case {
        std::vector<std::string> options;
        const char* last_stage;
        zarvel_pack_settings settings;
    };
    zarvel_pack_settings scaled = defaults();
    scaled.scale = 1;
    scaled.gamma = 1.4f;
    scaled.grey = 1;
    scaled.filter = 4;
    zarvel_pack_settings nearest = defaults();
    nearest.scale = 2;
    nearest.interpolate = 0;
    nearest.brightness = 70;
    const Case cases[] = {
        {{"-scale", "1", "-gamma", "1.4", "-grey", "-filter", "4"}, "FILTER.bmp", scaled},
        {{"-scale", "2", "-interpolate", "0", "-brightness", "70"}, "SCALE.bmp", nearest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_stage);
        // A fresh directory for each case keeps the bitmaps of one run from being taken for those
        // of another.
        const std::string directory = make_temp_directory();
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-debug", path + ",out.zv"});
        ASSERT_EQ(run_program(ZVPACK_PATH, arguments, directory).status, 0);
        // A missing bitmap comes back with width 0 and fails the size comparison below.
        const RgbPicture expected = from_bitmap(directory + "/" + c.last_stage, ZARVEL_RGB8);
        const zarvel_picture source = view(rgba);
        int width = 0;
        int height = 0;
        // With no buffer and a capacity of 0 the call only reports the size, which is then used to
        // allocate the pixels.
        ASSERT_EQ(zarvel_prepare(&source, &c.settings, nullptr, 0, &width, &height), ZARVEL_OK);
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
        // The prepared picture has no padding between rows, so 3 * width * height bytes suffice,
        // and one byte less must be refused.
        Bytes rgb(3 * static_cast<std::size_t>(width) * height);
        EXPECT_EQ(zarvel_prepare(&source, &c.settings, rgb.data(), rgb.size() - 1, &width, &height),
                  ZARVEL_ERROR_BUFFER_TOO_SMALL);
        ASSERT_EQ(zarvel_prepare(&source, &c.settings, rgb.data(), rgb.size(), &width, &height),
                  ZARVEL_OK);
        // The rows are compared one at a time because the expected picture has 5 bytes of padding
        // after each row and the prepared one has none.
        for (int y = 0; y < height; ++y) {
            const auto row = static_cast<std::size_t>(y);
            ASSERT_EQ(std::memcmp(&rgb[3 * row * width], &expected.pixels[row * expected.stride],
                                  3 * static_cast<std::size_t>(width)),
                      0)
                << "row " << y;
        }
    }
}

TEST(ZarvelApi, UnpacksTheColourNumbersOfZvunpacksBitmaps) {
    const std::string directory = make_temp_directory();
    for (const int tiles : {1, 5}) {
        Bytes screen(static_cast<std::size_t>(tiles) * 10240);
        // Fills the screen with scattered but repeatable bytes, so a failure comes back the same
        // on the next run.
        for (std::size_t i = 0; i < screen.size(); ++i)
            screen[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        write_file(directory + "/in.zv", std::string(screen.begin(), screen.end()));
        ASSERT_EQ(run_program(ZVUNPACK_PATH, {"in.zv,out.bmp"}, directory).status, 0);
        const Bytes bitmap = file_bytes(directory + "/out.bmp");
        int width = 0;
        int height = 0;
        ASSERT_EQ(zarvel_unpacked_size(screen.size(), &width, &height), ZARVEL_OK);
        Bytes colours(static_cast<std::size_t>(width) * height);
        ASSERT_EQ(zarvel_unpack(screen.data(), screen.size(), colours.data(), colours.size(),
                                &width, &height),
                  ZARVEL_OK);
        // Two pixels share a byte, so the pixel data is the last half as many bytes as there are
        // colours. Counting back from the end of the file avoids depending on the size of the
        // header and colour table.
        const std::size_t pixel_data = bitmap.size() - colours.size() / 2;
        Bytes expected;
        // Starts at the last stored row, which is the top of the picture. The index assumes an
        // even width and no padding between rows.
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; x += 2) {
                // A byte 0x3A stands for colour 3 followed by colour 10.
                const std::uint8_t pair = bitmap[pixel_data + (y * width + x) / 2];
                expected.push_back(pair >> 4);
                expected.push_back(pair & 15);
            }
        }
        EXPECT_TRUE(colours == expected) << tiles << " tiles";
    }
}

TEST(ZarvelApi, GivesThePaletteWithZvunpacksBackground) {
    struct Case {
        int palette;
        int background;
        int entry;
        std::array<int, 3> rgb;
    };
    // Entry 0 takes the colour of the background entry: with palette 1 and background 15 both
    // entries are 224. Background 0 leaves it black, and so does 16, which is past the last entry.
    // Palette numbers such as 7 and -1 are accepted as well and do not give an error.
    const Case cases[] = {
        {1, 15, 0, {224, 224, 224}}, {1, 15, 15, {224, 224, 224}}, {0, 1, 0, {0, 0, 0}},
        {0, 1, 1, {0, 0, 0}},        {2, 1, 2, {136, 136, 136}},   {1, 16, 0, {0, 0, 0}},
        {1, 0, 0, {0, 0, 0}},        {7, 15, 15, {255, 255, 255}}, {-1, 15, 0, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 48> rgb{};
        ASSERT_EQ(zarvel_palette_rgb(c.palette, c.background, rgb.data()), ZARVEL_OK);
        const std::array<int, 3> got = {rgb[3 * c.entry], rgb[3 * c.entry + 1],
                                        rgb[3 * c.entry + 2]};
        EXPECT_EQ(got, c.rgb) << "palette " << c.palette << " background " << c.background
                              << " entry " << c.entry;
    }
}

TEST(ZarvelApi, ReportsEveryFailureAsACodeWithItsText) {
    Bytes output(ZARVEL_PACKED_SIZE_MAX);
    std::size_t length = 0;
    const Bytes pixels(64 * 3, 0);
    // Eight RGB pixels need exactly 24 bytes a row, so this picture sits on the lower limit of the
    // stride.
    const zarvel_picture good = {pixels.data(), 8, 8, 24, ZARVEL_RGB8};
    struct Case {
        zarvel_picture picture;
        std::size_t capacity;
        int expected;
    };
    // Each failing row breaks one rule. Strides 23 and 31 are one byte short for 8 pixels of 3 and
    // 4 bytes, and capacity 10239 is one short of a tile. The 40000x40000 picture has only 192
    // bytes behind it, so it must be refused before its pixels are read.
    const Case cases[] = {
        {{nullptr, 8, 8, 24, ZARVEL_RGB8}, output.size(), ZARVEL_ERROR_NULL_ARGUMENT},
        {{pixels.data(), 8, 8, 24, 2}, output.size(), ZARVEL_ERROR_PIXEL_FORMAT},
        {{pixels.data(), 0, 8, 24, ZARVEL_RGB8}, output.size(), ZARVEL_ERROR_PICTURE_SIZE},
        {{pixels.data(), 8, -1, 24, ZARVEL_RGB8}, output.size(), ZARVEL_ERROR_PICTURE_SIZE},
        {{pixels.data(), 40000, 40000, 120000, ZARVEL_RGB8},
         output.size(),
         ZARVEL_ERROR_PICTURE_SIZE},
        {{pixels.data(), 8, 8, 23, ZARVEL_RGB8}, output.size(), ZARVEL_ERROR_STRIDE},
        {{pixels.data(), 8, 8, 31, ZARVEL_RGBA8}, output.size(), ZARVEL_ERROR_STRIDE},
        {good, 10239, ZARVEL_ERROR_BUFFER_TOO_SMALL},
        {good, 10240, ZARVEL_OK},
    };
    for (const Case& c : cases) {
        // Null settings are allowed, as the last row shows by expecting ZARVEL_OK with them.
        EXPECT_EQ(
            zarvel_pack(nullptr, &c.picture, nullptr, nullptr, output.data(), c.capacity, &length),
            c.expected)
            << c.picture.width << "x" << c.picture.height << " stride " << c.picture.stride;
    }
    EXPECT_EQ(zarvel_pack(nullptr, nullptr, nullptr, nullptr, output.data(), 10240, &length),
              ZARVEL_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(zarvel_pack(nullptr, &good, nullptr, nullptr, nullptr, 10240, &length),
              ZARVEL_ERROR_NULL_ARGUMENT);
    int width = 0;
    int height = 0;
    for (const Case& c : cases) {
        // The rows with a capacity of their own count packed bytes and say nothing about
        // zarvel_prepare, which needs 8 * 8 * 3 = 192 bytes for this picture.
        if (c.capacity != output.size()) continue;
        EXPECT_EQ(zarvel_prepare(&c.picture, nullptr, output.data(), c.capacity, &width, &height),
                  c.expected)
            << c.picture.width << "x" << c.picture.height << " stride " << c.picture.stride;
    }
    EXPECT_EQ(zarvel_prepare(&good, nullptr, output.data(), 8 * 8 * 3 - 1, &width, &height),
              ZARVEL_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(zarvel_prepare(&good, nullptr, output.data(), output.size(), nullptr, &height),
              ZARVEL_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(zarvel_prepare(nullptr, nullptr, output.data(), output.size(), &width, &height),
              ZARVEL_ERROR_NULL_ARGUMENT);
    // An empty screen and one byte either side of a whole tile.
    for (const std::size_t bad : {std::size_t{0}, std::size_t{10239}, std::size_t{10241}}) {
        EXPECT_EQ(zarvel_unpacked_size(bad, &width, &height), ZARVEL_ERROR_SCREEN_LENGTH);
        EXPECT_EQ(zarvel_unpack(output.data(), bad, output.data(), output.size(), &width, &height),
                  ZARVEL_ERROR_SCREEN_LENGTH);
    }
    // Unpacking writes one byte per pixel, and a single tile is 240x160, so this buffer is one
    // byte too small.
    Bytes colours(240 * 160 - 1);
    EXPECT_EQ(zarvel_unpack(output.data(), 10240, colours.data(), colours.size(), &width, &height),
              ZARVEL_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(zarvel_palette_rgb(0, 1, nullptr), ZARVEL_ERROR_NULL_ARGUMENT);
    // The set drops repeats, so two codes that shared a text would bring the count below 8. A code
    // added after the last one needs both the loop bound and the count changed.
    std::set<std::string> texts;
    for (int code = ZARVEL_OK; code <= ZARVEL_ERROR_SCREEN_LENGTH; ++code)
        texts.insert(zarvel_error_text(code));
    EXPECT_EQ(texts.size(), 8u);
    EXPECT_STREQ(zarvel_error_text(-1), "unknown error");
    EXPECT_STREQ(zarvel_error_text(1000), "unknown error");
}

// In a child process whose address space is limited just beyond what it holds: the
// working copy of a 6000x6000 picture (108 MB) cannot be had. Scaled, the picture packs
// all the same, since only the rows the scaler reads are converted.
int pack_under_limit(int scale) {
    // The limit cannot be allowed to reach the test process, so the packing runs in a child, and
    // its result travels back as the exit status.
    const pid_t child = fork();
    if (child == 0) {
        // The picture and the output buffer are allocated before the limit is set, so only what
        // zarvel_pack itself asks for counts against the room left.
        const RgbPicture big{Bytes(6000u * 6000u * 3u, 90), 6000, 6000, 6000u * 3u, ZARVEL_RGB8};
        const zarvel_picture source = view(big);
        zarvel_pack_settings settings = defaults();
        settings.scale = scale;
        Bytes output(ZARVEL_PACKED_SIZE_MAX);
        std::size_t length = 0;
        std::size_t mapped = 0;
        // The first number in statm is the size of the address space in pages, hence the
        // multiplication by the page size.
        std::ifstream statm("/proc/self/statm");
        statm >> mapped;
        // Leaves 40 MB of room: too little for the 108 MB copy, enough for the scaled picture.
        const rlim_t limit = mapped * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (40u << 20);
        const rlimit address_space = {limit, limit};
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // inherited from the test process. Status 100 tells a failed setrlimit from a result of
        // zarvel_pack.
        if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(100);
        _exit(zarvel_pack(nullptr, &source, &settings, nullptr, output.data(), output.size(),
                          &length));
    }
    int status = 0;
    // The fork is checked first, because waitpid with -1 would wait for any child at all. A child
    // that was killed by a signal also gives -1, which no expectation accepts.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ZarvelApi, ReportsAFailedAllocationAsACode) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit cannot hold the sanitizer";
    EXPECT_EQ(pack_under_limit(0), ZARVEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(pack_under_limit(2), ZARVEL_OK);
}

TEST(ZarvelApi, PrintsNothing) {
    // 300x200 does not fit one tile, so it packs to four, and the unpacked picture needs the
    // 480x320 colours allocated below.
    const RgbPicture picture = {Bytes(300 * 200 * 3, 77), 300, 200, 900, ZARVEL_RGB8};
    Bytes colours(480 * 320);
    int width = 0;
    int height = 0;
    // The capture encloses both packing and unpacking, and each stream must be fetched once to end
    // its capture.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Bytes packed = pack(picture, defaults());
    EXPECT_EQ(zarvel_unpack(packed.data(), packed.size(), colours.data(), colours.size(), &width,
                            &height),
              ZARVEL_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ZarvelApi, ReportsTheProjectVersion) {
    // Compares the text and not the pointers, so the library and this test must be built with the
    // same version string.
    EXPECT_STREQ(zarvel_version(), ZV_PROJECT_VERSION);
}

}  // namespace
