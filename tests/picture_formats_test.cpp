// The reader against Pillow's decode of the same files: the bitmap kinds image editors write,
// made by ImageMagick at test time or built here byte by byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/pictures/bitmap.h"
#include "common/platform/file_handle.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/pillow.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const char* const kConvert = "/usr/bin/convert";

bool tools_available() {
    return pillow_available() && fs::exists(kConvert);
}

void write_source_png(const std::string& path, bool with_alpha) {
    ASSERT_TRUE(
        make_with_pillow(with_alpha ? "p.save(path)" : "p.convert('RGB').save(path)", path));
}

BgrPicture load_with_reader(const std::string& path, int expected_status = 0) {
    BgrPicture picture;
    ImageBuffer pixels;
    const int status = read_bitmap(path.c_str(), picture.width, picture.height, pixels);
    EXPECT_EQ(status, expected_status) << path;
    if (status == 0) {
        picture.bgr.assign(pixels.get(),
                           pixels.get() + 3 * std::size_t{1} * picture.width * picture.height);
    }
    return picture;
}

void expect_pillow_pixels(const std::string& path) {
    const BgrPicture ours = load_with_reader(path);
    const std::optional<BgrPicture> reference = pillow_composited(path);
    ASSERT_TRUE(reference) << "Pillow cannot read " << path;
    expect_same_pixels(ours, *reference);
}

struct ConvertCase {
    const char* name;
    bool alpha;
    std::vector<std::string> options;  // ImageMagick's, before the output name
};

TEST(EditorBitmaps, ReadAsPillowReadsThem) {
    if (!tools_available()) GTEST_SKIP() << "needs Pillow and ImageMagick";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::vector<ConvertCase> cases = {
        {"rgba32-v5", true, {}},
        {"rgb32-v5", false, {"-define", "bmp:format=bmp4", "-type", "TrueColorAlpha"}},
        {"rgb565", false, {"-define", "bmp:subtype=RGB565"}},
        {"rgb555", false, {"-define", "bmp:subtype=RGB555"}},
        {"rgb24-v3", false, {"-define", "bmp:format=bmp3"}},
        {"rle8", false, {"-colors", "40", "-compress", "RLE", "-type", "Palette"}},
        {"rle8-bmp3", false, {"-colors", "40", "-compress", "RLE", "-define", "bmp:format=bmp3"}},
    };
    for (const ConvertCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string png = *scratch + "/" + test.name + ".png";
        const std::string bmp = *scratch + "/" + test.name + ".bmp";
        write_source_png(png, test.alpha);
        std::vector<std::string> arguments = {png};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        arguments.push_back("BMP:" + bmp);
        ASSERT_EQ(run_program(kConvert, arguments).status, 0);
        expect_pillow_pixels(bmp);
    }
}

std::vector<BmpColour> five_colours() {
    return {{10, 20, 30}, {200, 40, 60}, {15, 250, 90}, {120, 130, 240}, {255, 255, 0}};
}

// A run-length picture whose stream is stored as the pixel data, exactly as given.
std::string run_length_bmp(int bits, int width, int height, const Bytes& stream) {
    BmpFields fields;
    fields.bits_per_pixel = bits;
    fields.compression = bits == 8 ? 1 : 2;
    fields.width = width;
    fields.height = height;
    fields.palette = five_colours();
    fields.rows = {stream};
    return build_bmp(fields);
}

struct StreamCase {
    const char* name;
    int bits;
    int width;
    int height;
    Bytes stream;
};

// Every escape: a run that passes the end of its line, odd and even absolute runs with
// their padding, an absolute run that runs into the next line, a delta, end of line, and
// an end of picture that leaves pixels unset.
std::vector<StreamCase> stream_cases() {
    return {
        {"Rle8Escapes", 8, 7, 5, {3, 1, 0, 3, 2, 3, 4, 0, 0, 9, 2, 0, 2, 2, 1, 2, 1, 0, 0, 4, 1,
                                  2, 3, 4, 0, 0, 0, 9, 1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 3, 0, 1}},
        {"Rle8TopDown", 8, 5, -3, {5, 2, 0, 0, 2, 3, 0, 2, 1, 0, 0, 1}},
        {"Rle4Escapes", 4, 9, 4, {5, 0x12, 0,    3,    0x34, 0x10, 0, 0, 20, 0x43, 0,
                                  5, 0x01, 0x23, 0x40, 0,    0,    2, 1, 0,  0,    1}},
        {"Rle4OddAbsoluteRuns",
         4,
         10,
         2,
         {0, 3, 0x12, 0x30, 0, 7, 0x01, 0x23, 0x40, 0x00, 0, 0, 1, 4, 0, 1}},
    };
}

TEST(RunLengthBitmaps, ReadAsPillowReadsThem) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    for (const StreamCase& test : stream_cases()) {
        SCOPED_TRACE(test.name);
        const std::string path = *scratch + "/" + test.name + ".bmp";
        write_file(path, run_length_bmp(test.bits, test.width, test.height, test.stream));
        expect_pillow_pixels(path);
    }
}

// The stream is cut inside a run, inside a delta and between codes, before the picture
// is complete and without an end code; or it is far too short for the picture.
TEST(RunLengthBitmaps, StreamCutShortIsAReadError) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = *scratch + "/cut.bmp";
    for (const Bytes& stream : {Bytes{0, 5, 1, 2}, Bytes{4, 1, 0, 2, 1}, Bytes{4, 1, 0, 0}}) {
        std::string file = run_length_bmp(8, 4, 2, stream);
        file.resize(file.size() - (4 - stream.size() % 4) % 4);
        write_file(path, file);
        load_with_reader(path, kPictureReadError);
    }
    // A picture of 400 million pixels declared by a stream of one end code: far shorter than
    // any editor writes for it, it is refused as cut short before anything is allocated.
    write_file(path, run_length_bmp(8, 20000, 20000, {0, 1}));
    load_with_reader(path, kPictureReadError);
}

// Codes pixels as runs the way encoders do: a repeat (of one index, or in 4 bits of two
// alternating ones) where there is a long one, short absolute runs elsewhere.
Bytes code_runs(int bits, const std::vector<int>& pixels) {
    Bytes stream;
    const std::size_t count = pixels.size();
    for (std::size_t i = 0; i < count;) {
        std::size_t repeat = 1;
        const std::size_t period = bits == 4 ? 2 : 1;
        while (i + repeat < count && repeat < 255 &&
               pixels[i + repeat] == pixels[i + repeat % period])
            ++repeat;
        if (repeat >= 4 || count - i < 3) {
            const int second = bits == 4 && repeat > 1 ? pixels[i + 1] : pixels[i];
            const int value = bits == 4 ? pixels[i] << 4 | second : pixels[i];
            stream.insert(stream.end(),
                          {static_cast<std::uint8_t>(repeat), static_cast<std::uint8_t>(value)});
            i += repeat;
            continue;
        }
        const std::size_t absolute = std::min<std::size_t>(count - i, 5);
        stream.insert(stream.end(), {0, static_cast<std::uint8_t>(absolute)});
        const Bytes packed = pack_index_row(
            bits, std::vector<int>(pixels.begin() + static_cast<long>(i),
                                   pixels.begin() + static_cast<long>(i + absolute)));
        stream.insert(stream.end(), packed.begin(), packed.end());
        if (packed.size() % 2 != 0) stream.push_back(0);
        i += absolute;
    }
    return stream;
}

struct LineEndCase {
    const char* name;
    int bits;
    int width;
    int height;
    int coded_width;  // pixels coded for each line, the padding pixels included
    bool line_end_codes;
};

// Indices 1 to 3, with repeats and without; the padding pixels have index 4.
std::vector<int> line_end_picture(int width, int height) {
    std::vector<int> indices;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            indices.push_back(x < 4 ? y % 3 + 1 : (x * 7 + y * 5) % 3 + 1);
    }
    return indices;
}

// The stored lines, bottom line first, each with its padding pixels, coded line by line
// with end-of-line codes, or as one stream that takes no notice of the line ends.
Bytes code_line_end_case(const LineEndCase& test, const std::vector<int>& indices) {
    Bytes stream;
    std::vector<int> all;
    for (int stored = 0; stored < test.height; ++stored) {
        const auto row = indices.begin() + static_cast<long>(test.height - 1 - stored) * test.width;
        std::vector<int> line(row, row + test.width);
        line.resize(static_cast<std::size_t>(test.coded_width), 4);
        if (!test.line_end_codes) {
            all.insert(all.end(), line.begin(), line.end());
            continue;
        }
        const Bytes coded = code_runs(test.bits, line);
        stream.insert(stream.end(), coded.begin(), coded.end());
        stream.insert(stream.end(), {0, 0});
    }
    if (!test.line_end_codes) stream = code_runs(test.bits, all);
    stream.insert(stream.end(), {0, 1});
    return stream;
}

// Runs that cover the padding pixel of an odd width (or the padding to 32 bits) and then
// end the line, and runs that pass the line ends with no end-of-line code at all: both read
// as the same pixels stored uncompressed.
TEST(RunLengthBitmaps, LineEndsReadAsTheUncompressedPixels) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::vector<LineEndCase> cases = {
        {"Rle4PaddingPixel", 4, 9, 5, 10, true},     {"Rle4PaddedTo32Bits", 4, 9, 5, 16, true},
        {"Rle8PaddedTo32Bits", 8, 5, 4, 8, true},    {"Rle4ImplicitLineEnds", 4, 9, 5, 9, false},
        {"Rle8ImplicitLineEnds", 8, 5, 4, 5, false},
    };
    for (const LineEndCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<int> indices = line_end_picture(test.width, test.height);
        const std::string coded = *scratch + "/coded.bmp";
        const std::string plain = *scratch + "/plain.bmp";
        write_file(coded, run_length_bmp(test.bits, test.width, test.height,
                                         code_line_end_case(test, indices)));
        write_file(plain,
                   make_indexed_bmp(test.bits, test.width, test.height, five_colours(), indices));
        expect_same_pixels(load_with_reader(coded), load_with_reader(plain));
    }
}

// The 32-bit form with an alpha mask in a 124-byte header keeps its alpha values beside its
// colours, which are as stored whatever their alpha.
TEST(MaskedBitmaps, AlphaIsKeptBesideTheColours) {
    BmpFields fields;
    fields.bits_per_pixel = 32;
    fields.compression = 3;
    fields.info_header_size = 124;
    fields.width = 3;
    fields.height = 1;
    // Alpha in the low byte, then blue, green, red.
    fields.overrides = {{54, 4, 0xFF000000}, {58, 4, 0xFF0000}, {62, 4, 0xFF00}, {66, 4, 0xFF}};
    fields.rows = {{0x80, 0x40, 0x20, 0x10, 0xFF, 1, 2, 3, 0x00, 9, 9, 9}};
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = *scratch + "/alpha.bmp";
    write_file(path, build_bmp(fields));
    const FileHandle stream(std::fopen(path.c_str(), "rb"));
    DecodedPicture picture;
    ASSERT_EQ(read_bitmap_picture(stream.get(), picture), 0);
    ASSERT_NE(picture.alpha, nullptr);
    EXPECT_EQ(Bytes(picture.alpha.get(), picture.alpha.get() + 3), (Bytes{0x80, 0xFF, 0x00}));
    // Red 0x10, green 0x20, blue 0x40 at alpha 0x80; then blue 1, green 2, red 3 opaque,
    // and a transparent pixel of blue, green and red 9.
    EXPECT_EQ(Bytes(picture.pixels.get(), picture.pixels.get() + 9),
              (Bytes{0x40, 0x20, 0x10, 1, 2, 3, 9, 9, 9}));
}

struct AlphaMaskCase {
    const char* name;
    int bits;
    std::int32_t header_size;
    std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
    Bytes row;                           // two pixels
    std::optional<Bytes> alpha;          // none: read as opaque
    Bytes opaque_bgr;                    // the colours of the pixels of alpha 255
};

// 16-bit pictures keep the alpha of their mask as 32-bit ones do, its values scaled to
// 0..255 like a colour channel's; alpha that is 0 in every pixel, at either depth, means
// an opaque picture whose colours are as stored.
TEST(MaskedBitmaps, AlphaMasksOfBothDepths) {
    const std::vector<AlphaMaskCase> cases = {
        {"A1R5G5B5",
         16,
         56,
         {0x7C00, 0x3E0, 0x1F, 0x8000},
         {0x01, 0xFE, 0x00, 0x7C},
         Bytes{255, 0},
         {8, 131, 255}},
        {"A4R4G4B4",
         16,
         56,
         {0xF00, 0xF0, 0xF, 0xF000},
         {0x31, 0xFF, 0x23, 0x81},
         Bytes{255, 136},
         {17, 51, 255}},
        {"V5A4R4G4B4",
         16,
         124,
         {0xF00, 0xF0, 0xF, 0xF000},
         {0xFF, 0x0F, 0xF0, 0xF0},
         Bytes{0, 255},
         {0, 255, 0}},
        {"A1R5G5B5AllClear",
         16,
         56,
         {0x7C00, 0x3E0, 0x1F, 0x8000},
         {0x00, 0x7C, 0xE0, 0x03},
         std::nullopt,
         {0, 0, 255, 0, 255, 0}},
        {"V4AllClear",
         32,
         108,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         {1, 2, 3, 0, 4, 5, 6, 0},
         std::nullopt,
         {1, 2, 3, 4, 5, 6}},
        {"V5AllClear",
         32,
         124,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         {1, 2, 3, 0, 4, 5, 6, 0},
         std::nullopt,
         {1, 2, 3, 4, 5, 6}},
    };
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = *scratch + "/alpha.bmp";
    for (const AlphaMaskCase& test : cases) {
        SCOPED_TRACE(test.name);
        BmpFields fields;
        fields.bits_per_pixel = test.bits;
        fields.compression = 3;
        fields.info_header_size = test.header_size;
        fields.width = 2;
        fields.height = 1;
        for (int i = 0; i < 4; ++i)
            fields.overrides.push_back({std::size_t{54} + 4 * i, 4, test.masks[i]});
        fields.rows = {test.row};
        write_file(path, build_bmp(fields));
        const FileHandle stream(std::fopen(path.c_str(), "rb"));
        DecodedPicture picture;
        ASSERT_EQ(read_bitmap_picture(stream.get(), picture), 0);
        Bytes opaque;
        if (test.alpha) {
            ASSERT_NE(picture.alpha, nullptr);
            EXPECT_EQ(Bytes(picture.alpha.get(), picture.alpha.get() + 2), *test.alpha);
        } else {
            EXPECT_EQ(picture.alpha, nullptr);
        }
        for (int x = 0; x < 2; ++x) {
            if (picture.alpha != nullptr && picture.alpha[x] != 255) continue;
            opaque.insert(opaque.end(), picture.pixels.get() + 3 * x,
                          picture.pixels.get() + 3 * x + 3);
        }
        EXPECT_EQ(opaque, test.opaque_bgr);
    }
}

// Bit fields that a file does not hold are a read error; kinds that no reader decodes stay
// refused.
TEST(MaskedBitmaps, MissingMasksAndUnknownKinds) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = *scratch + "/refused.bmp";
    struct Case {
        int bits;
        std::int32_t compression;
        std::size_t truncate_to;
        int status;
    };
    for (const Case& test :
         {Case{16, 3, 60, kPictureReadError}, Case{32, 6, 66, kPictureReadError},
          Case{24, 3, 0, kPictureIncompatible}, Case{4, 1, 0, kPictureIncompatible},
          Case{8, 2, 0, kPictureIncompatible}, Case{64, 0, 0, kPictureIncompatible},
          Case{32, 4, 0, kPictureIncompatible}}) {
        BmpFields fields;
        fields.bits_per_pixel = test.bits;
        fields.compression = test.compression;
        fields.width = 2;
        fields.height = 2;
        fields.rows = {Bytes(16, 7), Bytes(16, 7)};
        if (test.truncate_to != 0) fields.truncate_to = test.truncate_to;
        write_file(path, build_bmp(fields));
        SCOPED_TRACE(std::to_string(test.bits) + " bits, compression " +
                     std::to_string(test.compression));
        load_with_reader(path, test.status);
    }
}

}  // namespace
