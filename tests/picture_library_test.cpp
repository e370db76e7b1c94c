// PNG, JPEG, WebP and GIF pictures read through their libraries, against Pillow's decode of
// the same files (ImageMagick's for 16-bit PNG, which Pillow cuts rather than rounds); and
// zvpack on damaged files, size bombs and input that cannot be sought.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/pictures/bitmap.h"
#include "common/pictures/picture_reader.h"
#include "support/files.h"
#include "support/pillow.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

const char* const kConvert = "/usr/bin/convert";
// A shell is needed because the zvpack tests use redirection, pipes and ulimit, none of which a
// directly started program could provide.
const char* const kShell = "/bin/sh";

// Writes a picture with Pillow (see make_with_pillow).
void make(const std::string& statement, const std::string& path) {
    // A fatal assertion leaves only the function it stands in. When Pillow fails here the failure
    // is recorded, but the calling test goes on to its next line with no picture written.
    ASSERT_TRUE(make_with_pillow(statement, path)) << statement;
}

// When status is not 0 the picture keeps its default state, so tests assert the status before they
// compare pixels.
struct LoadResult {
    int status = 0;
    BgrPicture picture;
    bool has_alpha = false;
};

// Goes through read_picture, which takes PNG, JPEG and WebP alike, and copies the decoded pixels
// into the type that Pillow's reference uses, so that both sides can be handed to
// expect_same_pixels.
LoadResult load(const std::string& path) {
    LoadResult result;
    DecodedPicture picture;
    result.status = read_picture(path.c_str(), picture);
    if (result.status != 0) return result;
    result.picture.width = picture.width;
    result.picture.height = picture.height;
    // Pixels lie three bytes each with no padding between rows. Starting the product with a
    // std::size_t keeps the whole multiplication in that type instead of int.
    result.picture.bgr.assign(
        picture.pixels.get(),
        picture.pixels.get() + std::size_t{3} * picture.width * picture.height);
    result.has_alpha = picture.alpha != nullptr;
    return result;
}

// The extension in file matters: the statements pass no format to save, so Pillow picks the
// encoder by it.
struct FormatCase {
    const char* name;
    const char* file;
    const char* statement;  // Pillow's, writing path
};

// Each row reaches a different sample layout or coding. Nine colours are the reason for four-bit
// indices in PngFourBitPalette, and the second frame of WebpAnimation is the first turned by 180
// degrees, so a reader that returned the wrong frame would show different pixels.
std::vector<FormatCase> format_cases() {
    return {
        {"PngRgb", "rgb.png", "p.convert('RGB').save(path)"},
        {"PngRgba", "rgba.png", "p.save(path)"},
        {"PngGrey", "grey.png", "p.convert('L').save(path)"},
        {"PngGreyAlpha", "la.png", "p.convert('LA').save(path)"},
        {"PngOneBit", "bits1.png", "p.convert('1').save(path)"},
        {"PngPalette", "palette.png", "p.convert('RGB').quantize(37).save(path)"},
        {"PngFourBitPalette", "palette4.png", "p.convert('RGB').quantize(9).save(path, bits=4)"},
        {"PngPaletteTransparency", "trns.png",
         "q = p.convert('RGB').quantize(20); q.info['transparency'] = 3; q.save(path, "
         "transparency=3)"},
        {"PngGreyTransparency", "greytrns.png", "p.convert('L').save(path, transparency=117)"},
        {"JpegColour", "colour.jpg", "p.convert('RGB').save(path, quality=85)"},
        {"JpegFullChroma", "444.jpg", "p.convert('RGB').save(path, quality=95, subsampling=0)"},
        {"JpegGrey", "grey.jpg", "p.convert('L').save(path)"},
        {"JpegProgressive", "progressive.jpg", "p.convert('RGB').save(path, progressive=True)"},
        {"JpegCmyk", "cmyk.jpg", "p.convert('CMYK').save(path)"},
        {"WebpLossy", "lossy.webp", "p.convert('RGB').save(path, quality=80)"},
        {"WebpLossless", "lossless.webp", "p.convert('RGB').save(path, lossless=True)"},
        {"WebpLossyAlpha", "lossyalpha.webp", "p.save(path, quality=80)"},
        {"WebpLosslessAlpha", "losslessalpha.webp", "p.save(path, lossless=True)"},
        {"WebpAnimation", "animation.webp",
         "f = p.transpose(Image.Transpose.ROTATE_180); p.save(path, save_all=True, "
         "append_images=[f], duration=100, lossless=True)"},
    };
}

TEST(PictureLibraries, EveryVariantReadsAsPillowReadsIt) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    for (const FormatCase& test : format_cases()) {
        SCOPED_TRACE(test.name);
        const std::string path = *scratch + "/" + test.file;
        make(test.statement, path);
        const LoadResult ours = load(path);
        // A fatal assertion in this loop ends the whole test, not just the current format, so the
        // formats after a failing one are not tried.
        ASSERT_EQ(ours.status, 0);
        const std::optional<BgrPicture> reference = pillow_composited(path);
        ASSERT_TRUE(reference);
        expect_same_pixels(ours.picture, *reference);
    }
}

// ImageMagick's 16-bit samples of a picture, each rounded to 8 bits; alpha is left out.
std::optional<BgrPicture> rounded_samples(const std::string& path) {
    const ProcessResult result =
        run_program(kConvert, {path, "-depth", "16", "-endian", "LSB", "rgba:-"});
    if (result.status != 0) return std::nullopt;
    const auto sample = [&](std::size_t i) {
        const unsigned low = static_cast<std::uint8_t>(result.output[2 * i]);
        const unsigned high = static_cast<std::uint8_t>(result.output[2 * i + 1]);
        return ((high << 8 | low) * 255 + 32767) / 65535;
    };
    BgrPicture picture;
    for (std::size_t i = 0; 2 * i + 7 < result.output.size(); i += 4) {
        for (std::size_t c = 3; c-- > 0;)
            picture.bgr.push_back(static_cast<std::uint8_t>(sample(i + c)));
    }
    return picture;
}

// 16-bit samples round to the nearest 8-bit value; interlaced files give the same pixels as
// plain ones.
// Pillow's reading of a GIF's first frame (see tests/make_gif_pictures.py): "width height\n"
// and red, green, blue, alpha bytes.
struct RgbaReference {
    int width = 0;
    int height = 0;
    std::string rgba;
};

RgbaReference read_rgba_reference(const std::string& path) {
    const std::string bytes = read_file(path);
    RgbaReference reference;
    std::istringstream header(bytes);
    header >> reference.width >> reference.height;
    reference.rgba = bytes.substr(bytes.find('\n') + 1);
    return reference;
}

// Opaque, transparent, interlaced and animated pictures as Pillow writes them, and built
// byte by byte: first frames smaller than their screen or past its edges, a local colour
// table alone or over the global one, no colour table. Every pixel's alpha is Pillow's, and
// its colour where it is opaque (a transparent pixel is black).
TEST(PictureLibraries, GifFirstFrameReadsAsPillowReadsIt) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const ProcessResult made =
        run_program("/usr/bin/python3", {ZV_SOURCE_DIR "/tests/make_gif_pictures.py", *scratch});
    ASSERT_EQ(made.status, 0) << made.errors;
    std::istringstream names(made.output);
    std::string name;
    int count = 0;
    while (std::getline(names, name)) {
        SCOPED_TRACE(name);
        ++count;
        DecodedPicture picture;
        ASSERT_EQ(read_picture((*scratch + "/" + name + ".gif").c_str(), picture), 0);
        const RgbaReference reference = read_rgba_reference(*scratch + "/" + name + ".rgba");
        ASSERT_EQ(picture.width, reference.width);
        ASSERT_EQ(picture.height, reference.height);
        const std::size_t pixels = std::size_t{1} * picture.width * picture.height;
        ASSERT_EQ(reference.rgba.size(), 4 * pixels);
        int wrong = 0;
        bool transparent = false;
        for (std::size_t i = 0; i < pixels; ++i) {
            const auto* expected = reinterpret_cast<const std::uint8_t*>(&reference.rgba[4 * i]);
            const std::uint8_t alpha = picture.alpha == nullptr ? 255 : picture.alpha[i];
            const bool clear = expected[3] == 0;
            transparent = transparent || clear;
            const std::uint8_t* bgr = picture.pixels.get() + 3 * i;
            wrong += alpha != expected[3] || bgr[0] != (clear ? 0 : expected[2]) ||
                     bgr[1] != (clear ? 0 : expected[1]) || bgr[2] != (clear ? 0 : expected[0]);
        }
        EXPECT_EQ(wrong, 0) << "pixels that differ";
        EXPECT_EQ(picture.alpha != nullptr, transparent) << "alpha kept only with transparency";
    }
    EXPECT_EQ(count, 10);
}

// 16-bit samples round to the nearest 8-bit value; interlaced files give the same pixels as
// plain ones.
TEST(PictureLibraries, SixteenBitAndInterlacedPngGiveTheirSamplesRounded) {
    if (!pillow_available() || !std::filesystem::exists(kConvert)) {
        GTEST_SKIP() << "needs Pillow and ImageMagick";
    }
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string source = *scratch + "/source.png";
    make("p.save(path)", source);
    // The last entry of each variant is not an option but the output prefix that forces the PNG
    // kind. It is left out when the options are copied and joined to the path instead, as in
    // PNG48: followed by the file name.
    const std::vector<std::vector<std::string>> variants = {
        {"-depth", "16", "PNG48:"},
        {"-depth", "16", "PNG64:"},
        {"-depth", "16", "-colorspace", "Gray", "PNG:"},
        {"-interlace", "PNG", "PNG32:"},
        {"-interlace", "PNG", "-depth", "16", "PNG64:"},
        {"-interlace", "PNG", "-colors", "7", "PNG8:"}};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = *scratch + "/variant" + std::to_string(i) + ".png";
        std::vector<std::string> arguments = {source};
        arguments.insert(arguments.end(), variants[i].begin(), variants[i].end() - 1);
        arguments.push_back(variants[i].back() + path);
        ASSERT_EQ(run_program(kConvert, arguments).status, 0);
        const LoadResult ours = load(path);
        ASSERT_EQ(ours.status, 0);
        std::optional<BgrPicture> reference = rounded_samples(path);
        ASSERT_TRUE(reference);
        // 13 x 7 is the size of the source picture p, which these variants convert without
        // resizing.
        reference->width = 13;
        reference->height = 7;
        expect_same_pixels(ours.picture, *reference);
    }
}

// The eight orientations of one photograph stand the way Pillow stands them: the four
// turns and the four mirror images of the stored pixels.
TEST(PictureLibraries, JpegStandsByItsExifOrientation) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string upright = *scratch + "/1.jpg";
    make("p.convert('RGB').save(path, quality=95)", upright);
    const LoadResult stored = load(upright);
    ASSERT_EQ(stored.status, 0);
    // Orientation 1 is the upright case already loaded as stored, so the loop covers the seven
    // that change the picture.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string path = *scratch + "/" + std::to_string(orientation) + ".jpg";
        // 0x0112 is the Exif orientation tag. The pixels saved are the same for each value; only
        // the tag tells the reader how to turn or mirror them.
        make("e = Image.Exif(); e[0x0112] = " + std::to_string(orientation) +
                 "; p.convert('RGB').save(path, quality=95, exif=e)",
             path);
        const LoadResult ours = load(path);
        ASSERT_EQ(ours.status, 0);
        // Orientations 5 to 8 exchange rows and columns, so the stored 13 x 7 picture stands as 7
        // x 13.
        const bool swapped = orientation >= 5;
        EXPECT_EQ(ours.picture.width, swapped ? 7 : 13);
        const std::optional<BgrPicture> reference = pillow_composited(path);
        ASSERT_TRUE(reference);
        expect_same_pixels(ours.picture, *reference);
        // Matching Pillow alone would also hold if both sides ignored the tag; the bytes must
        // differ from the upright picture as well.
        EXPECT_NE(ours.picture.bgr, stored.picture.bgr);
    }
}

// A JPEG decoded for a reduction takes the largest DCT scale that keeps both upright sides
// at least those asked for, and tells the size the file declares.
TEST(PictureLibraries, JpegDecodesReducedDownToTheSizeAskedFor) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string plain = *scratch + "/plain.jpg";
    const std::string turned = *scratch + "/turned.jpg";
    make("p.convert('RGB').resize((64, 48)).save(path)", plain);
    make("e = Image.Exif(); e[0x0112] = 6; p.convert('RGB').resize((64, 48)).save(path, exif=e)",
         turned);
    // The path is kept as a pointer to plain or turned, which lets the loop recognise the turned
    // file by address.
    struct Case {
        const std::string* path;
        DecodeReduction reduction;
        int width;
        int height;
    };
    // The file is 64 x 48 and the scales go by halves. A width of 9 rules out 8 x 6 and gives 16 x
    // 12; a width of 17 gives 32, not 24; a width of 33 leaves the full size, as does a request of
    // 0 x 0. The turned file stands 48 x 64, so a request for 8 x 6 cannot take 6 x 8, whose width
    // is too small, and gets 12 x 16.
    const Case cases[] = {
        {&plain, {8, 6}, 8, 6},    {&plain, {9, 6}, 16, 12}, {&plain, {17, 1}, 32, 24},
        {&plain, {33, 1}, 64, 48}, {&plain, {0, 0}, 64, 48}, {&turned, {6, 8}, 6, 8},
        {&turned, {8, 6}, 12, 16},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(*test.path + " " + std::to_string(test.reduction.width) + "x" +
                     std::to_string(test.reduction.height));
        DecodedPicture picture;
        ASSERT_EQ(read_picture(test.path->c_str(), picture, test.reduction), 0);
        EXPECT_EQ(picture.width, test.width);
        EXPECT_EQ(picture.height, test.height);
        // The full widths are 64 for the plain file and 48 for the turned one, and no reduced
        // width in the table equals either.
        const bool reduced = test.width != 64 && test.width != 48;
        const bool swapped = test.path == &turned;
        // The full size is reported only after a reduced decode and is 0 otherwise. It is the
        // upright size, so the turned file tells 48 x 64.
        EXPECT_EQ(picture.full_width, reduced ? (swapped ? 48 : 64) : 0);
        EXPECT_EQ(picture.full_height, reduced ? (swapped ? 64 : 48) : 0);
    }
}

// ---- zvpack on pictures of every kind ----

// zvpack run in directory through the shell, its standard error joined to its output so
// that any library message would show.
ProcessResult zvpack_in(const std::string& directory, const std::string& arguments,
                        const std::string& before = "") {
    // The arguments are pasted into the command unquoted, so spaces separate them and file names
    // must contain none. Text in before runs first: a limit set there is inherited through exec,
    // and a command ending in a pipe feeds zvpack's standard input.
    return run_program(kShell, {"-c", before + "exec " ZVPACK_PATH " " + arguments + " 2>&1"},
                       directory);
}

// The search resumes one character after each match's start, so overlapping matches count too:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Scaled from a reduced decode, a picture still gets the size its file's own size fits:
// 959 x 639 fits 240 x 159, where its half, 480 x 320, would fit 240 x 160.
TEST(ZvpackPictures, ReducedJpegScalesToTheSizeOfTheWholeOne) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    make("p.convert('RGB').resize((959, 639)).save(path)", *scratch + "/photo.jpg");
    const ProcessResult result = zvpack_in(*scratch, "-scale 1 -debug photo.jpg,photo.zv");
    EXPECT_NE(result.output.find(" Scaling to 240x159... OK\n"), std::string::npos)
        << result.output;
    const std::string scaled = read_file(*scratch + "/SCALE.bmp");
    // A BMP header holds the width at byte 18 and the height at byte 22, four bytes each with the
    // low byte first. Both expected values fit in one byte, so the low bytes are enough, and 26
    // bytes cover both fields.
    ASSERT_GE(scaled.size(), 26u);
    EXPECT_EQ(static_cast<std::uint8_t>(scaled[18]), 240);
    EXPECT_EQ(static_cast<std::uint8_t>(scaled[22]), 159);
}

TEST(ZvpackPictures, SamePixelsGiveTheSameScreenFile) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    // The three formats used here are lossless, so any difference between the screen files comes
    // from reading or converting, not from the encoding.
    make(
        "q = p.convert('RGB').resize((61, 43)); q.save(path + '.bmp'); q.save(path + '.png'); "
        "q.save(path + '.webp', lossless=True)",
        dir + "/same");
    // One run each: the dither noise goes on from one picture to the next within a run.
    for (const char* kind : {"bmp", "png", "webp"}) {
        const std::string name = std::string("same.") + kind + "," + kind + ".zv";
        EXPECT_EQ(occurrences(zvpack_in(dir, name).output, "Writing data... OK"), 1u) << kind;
    }
    const std::string from_bitmap = read_file(dir + "/bmp.zv");
    // The size is asserted first so that the comparisons below are made against a complete screen
    // file.
    ASSERT_EQ(from_bitmap.size(), 10240u);
    EXPECT_TRUE(read_file(dir + "/png.zv") == from_bitmap);
    EXPECT_TRUE(read_file(dir + "/webp.zv") == from_bitmap);
    // A pipe is read into memory first.
    const ProcessResult piped = zvpack_in(dir, "/dev/stdin,pipe.zv", "cat same.png | ");
    ASSERT_EQ(occurrences(piped.output, "Writing data... OK"), 1u) << piped.output;
    EXPECT_TRUE(read_file(dir + "/pipe.zv") == from_bitmap);
}

// Files cut short and damaged: their message, nothing from the libraries, and the next file
// still converted.
TEST(ZvpackPictures, DamagedFilesGiveTheirMessages) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    make(
        "q = p.resize((64, 48)); q.save(path + '.png'); q.convert('RGB').save(path + '.jpg');"
        "q.save(path + '.webp'); q.save(path + '.gif'); q.save(path + '.tif');"
        "q.convert('RGB').save(path + '.bmp')\n"
        "for kind in ('png', 'jpg', 'webp', 'gif'):\n"
        "    data = open(path + '.' + kind, 'rb').read()\n"
        "    for cut in (20, 60, len(data) // 2, len(data) - 20):\n"
        "        open('%s-cut%d.%s' % (path, cut, kind), 'wb').write(data[:cut])\n"
        "png = bytearray(open(path + '.png', 'rb').read()); png[60] ^= 0x55\n"
        "open(path + '-crc.png', 'wb').write(png)\n"
        "jpg = bytearray(open(path + '.jpg', 'rb').read()); i = jpg.find(b'\\xff\\xc0')\n"
        "jpg[i + 9] = 0; open(path + '-sof.jpg', 'wb').write(jpg)\n"
        "webp = bytearray(open(path + '.webp', 'rb').read()); webp[12:16] = b'VP9 '\n"
        "open(path + '-chunk.webp', 'wb').write(webp)\n"
        "gif = bytearray(open(path + '.gif', 'rb').read())\n"
        "at = 13 + (3 << ((gif[10] & 7) + 1) if gif[10] & 0x80 else 0)\n"
        "while gif[at] == 0x21:\n"
        "    at += 2\n"
        "    while gif[at]: at += gif[at] + 1\n"
        "    at += 1\n"
        "at += 10 + (3 << ((gif[at + 9] & 7) + 1) if gif[at + 9] & 0x80 else 0)\n"
        "gif[at] = 13; open(path + '-codes.gif', 'wb').write(gif)\n",
        dir + "/pic");
    std::string damaged;
    int count = 0;
    for (const std::string& name : directory_names(dir)) {
        if (name.find('-') == std::string::npos) continue;
        damaged += " " + name;
        ++count;
    }
    ASSERT_EQ(count, 20);
    const ProcessResult result =
        zvpack_in(dir, damaged + " pic.tif pic.gif,gif.zv pic.bmp,good.zv");
    EXPECT_EQ(occurrences(result.output, "Loading bitmap file... FAILED: Read error\n"),
              static_cast<std::size_t>(count))
        << result.output;
    EXPECT_EQ(
        occurrences(result.output,
                    "Loading bitmap file... FAILED: File is not Windows bitmap graphics file\n"),
        1u);
    EXPECT_TRUE(result.output.ends_with(" Writing data... OK\nzvpack: 21 of 23 files failed\n"))
        << result.output;
    // Every line is zvpack's own.
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.starts_with("zvpack: ") || line.starts_with("zvpack ") ||
                    line.starts_with("This program ") || line.starts_with("Converting ") ||
                    line.starts_with(" Loading bitmap file... ") || line.empty() ||
                    line.starts_with(" Converting bitmap data... ") ||
                    line.starts_with(" Opening ") || line.starts_with(" Writing data"))
            << line;
    }
}

// Headers that declare 60000 x 60000 pixels (16383 x 16383 for WebP, its largest; a GIF's
// logical screen) in files of a few dozen bytes, under an address-space limit far below the
// declared size.
TEST(ZvpackPictures, SizeBombsAreRefusedWithoutTheMemory) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit does not work there";
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    make(
        "import struct, zlib\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind "
        "+ data))\n"
        "ihdr = struct.pack('>IIBBBBB', 60000, 60000, 8, 2, 0, 0, 0)\n"
        "open(path + '.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + "
        "chunk(b'IDAT', zlib.compress(b'\\0' * 100)))\n"
        "p.convert('RGB').save(path + '.jpg')\n"
        "jpg = bytearray(open(path + '.jpg', 'rb').read()); i = jpg.find(b'\\xff\\xc0')\n"
        "jpg[i + 5:i + 9] = struct.pack('>HH', 60000, 60000); open(path + '.jpg', "
        "'wb').write(jpg)\n"
        "bits = (16382) | (16382 << 14)\n"
        "vp8l = b'\\x2f' + struct.pack('<I', bits) + b'\\0' * 40\n"
        "open(path + '.webp', 'wb').write(b'RIFF' + struct.pack('<I', 12 + len(vp8l)) + "
        "b'WEBPVP8L' + struct.pack('<I', len(vp8l)) + vp8l)\n"
        "open(path + '.gif', 'wb').write(b'GIF89a' + struct.pack('<HHBBB', 60000, 60000, 0, 0, "
        "0) + b'\\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + b'\\x08\\x01\\x00\\x00;')\n",
        dir + "/bomb");
    const ProcessResult result =
        zvpack_in(dir, "bomb.png bomb.jpg bomb.webp bomb.gif", "ulimit -v 262144 && ");
    EXPECT_EQ(occurrences(result.output, "Loading bitmap file... FAILED: Out of memory\n"), 4u)
        << result.output;
}

// A JPEG of a few hundred bytes that declares 20000 x 20000 pixels, within the size rule,
// cannot hold the 6.25 million blocks it declares, nor a PNG of a few dozen bytes its 1.2 GB
// of rows, deflated at most 1032 times, nor a GIF of a few dozen bytes the 20000 x 20000
// screen its one-pixel frame lies on: all are refused as cut short, before a picture of
// that size is allocated.
TEST(ZvpackPictures, FilesTooShortForTheirPicturesAreRefusedWithoutTheMemory) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit does not work there";
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    make(
        "import struct\n"
        "p.convert('RGB').save(path + '.jpg')\n"
        "jpg = bytearray(open(path + '.jpg', 'rb').read()); i = jpg.find(b'\\xff\\xc0')\n"
        "jpg[i + 5:i + 9] = struct.pack('>HH', 20000, 20000); open(path + '.jpg', "
        "'wb').write(jpg)\n"
        "import zlib\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind "
        "+ data))\n"
        "ihdr = struct.pack('>IIBBBBB', 20000, 20000, 8, 2, 0, 0, 0)\n"
        "open(path + '.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + "
        "chunk(b'IDAT', zlib.compress(b'\\0' * 100)))\n"
        "open(path + '.gif', 'wb').write(b'GIF89a' + struct.pack('<HHBBB', 20000, 20000, 0, 0, "
        "0) + b'\\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + b'\\x08\\x01\\x00\\x00;')\n",
        dir + "/short");
    const ProcessResult result =
        zvpack_in(dir, "short.jpg short.png short.gif", "ulimit -v 262144 && ");
    EXPECT_EQ(occurrences(result.output, "Loading bitmap file... FAILED: Read error\n"), 3u)
        << result.output;
}

}  // namespace
