// Transparency through the programs: pictures with alpha from files of every kind that
// has it, scaled alpha thresholded after scaling, and colour 0 transparent in the PNG
// pictures of zvunpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pillow.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

const char* const kPython = "/usr/bin/python3";

// 48 x 16 pixels: columns 0 to 23 opaque, 24 to 27 alpha 127 and 128 in turn, the rest
// transparent. Saved as PNG, lossless WebP and a 32-bit bitmap with an alpha mask.
const char* const kSpriteScript = R"(
import struct, sys
from PIL import Image
w, h = 48, 16
alpha = lambda x: 255 if x < 24 else (127, 128)[x % 2] if x < 28 else 0
pixels = [(x * 5 % 256, y * 16, x * y % 256, alpha(x)) for y in range(h) for x in range(w)]
q = Image.new('RGBA', (w, h))
q.putdata(pixels)
path = sys.argv[1]
q.save(path + '.png')
q.save(path + '.webp', lossless=True, exact=True)
rows = b''.join(bytes(v for x in range(w) for r, g, b, a in [pixels[y * w + x]]
                      for v in (b, g, r, a)) for y in reversed(range(h)))
info = struct.pack('<IiiHHIIiiII', 108, w, h, 1, 32, 3, len(rows), 2835, 2835, 0, 0)
info += struct.pack('<IIII', 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + bytes(52)
head = b'BM' + struct.pack('<IHHI', 14 + len(info) + len(rows), 0, 0, 14 + len(info))
open(path + '.bmp', 'wb').write(head + info + rows)
)";

// Counts the pixels of colour 0 in columns below limit of a zvunpack PNG, and those whose
// alpha does not follow the rule: 0 for colour 0, shown in background, else 255.
const char* const kCountScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
limit, background = int(sys.argv[2]), tuple(int(v) for v in sys.argv[3:6])
rgba = im.convert('RGBA')
zero = wrong = 0
for y in range(im.height):
    for x in range(im.width):
        index, colour = im.getpixel((x, y)), rgba.getpixel((x, y))
        zero += index == 0 and x < limit
        wrong += colour != background + (0,) if index == 0 else colour[3] != 255
print(zero, wrong)
)";

std::string count_colour_zero(const std::string& png, int limit,
                              const std::vector<std::string>& background) {
    std::vector<std::string> arguments = {"-c", kCountScript, png, std::to_string(limit)};
    arguments.insert(arguments.end(), background.begin(), background.end());
    const ProcessResult counted = run_program(kPython, arguments);
    return counted.status == 0 ? counted.output : counted.errors;
}

std::uint8_t byte_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint8_t>(bytes[offset]);
}

TEST(TransparencyFiles, PngWebpAndBitmapOfTheSamePixelsGiveTheSameBytes) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    ASSERT_EQ(run_program(kPython, {"-c", kSpriteScript, dir + "/sprite"}).status, 0);
    for (const char* kind : {"bmp", "png", "webp"}) {
        const std::string argument = std::string("sprite.") + kind + "," + kind + ".zv";
        const ProcessResult packed = run_program(ZVPACK_PATH, {argument}, dir);
        ASSERT_NE(packed.output.find("Writing data... OK"), std::string::npos) << packed.output;
    }
    const std::string from_png = read_file(dir + "/png.zv");
    ASSERT_EQ(from_png.size(), 10240u);
    EXPECT_TRUE(read_file(dir + "/webp.zv") == from_png);
    EXPECT_TRUE(read_file(dir + "/bmp.zv") == from_png);
    // A single screen stores its pattern plane first; the cell line of column x, line y
    // lies at (y / 8) * 256 + 16 + 8 * (x / 8) + y % 8 in each plane.
    for (int y = 0; y < 16; ++y) {
        const auto at = [&](int x) {
            return static_cast<std::size_t>((y / 8) * 256 + 16 + x + y % 8);
        };
        // Columns 24 to 31: alpha 127, 128, 127, 128, then 0: pattern 1010 1111.
        EXPECT_EQ(byte_at(from_png, at(24)), 0xAF) << y;
        EXPECT_EQ(byte_at(from_png, 5120 + at(24)) >> 4, 0) << y;
        for (const int x : {32, 40}) {
            EXPECT_EQ(byte_at(from_png, at(x)), 0xFF) << y;
            EXPECT_EQ(byte_at(from_png, 5120 + at(x)), 0x01) << y;
        }
        EXPECT_NE(byte_at(from_png, 5120 + at(0)) >> 4, 0) << y;
    }
    // The PNG of zvunpack: colour 0 wherever the sprite was transparent, and in every line
    // below it, which no block of the picture reaches.
    ASSERT_EQ(run_program(ZVUNPACK_PATH, {"-bgcolour", "15", "png.zv,out.png"}, dir).status, 0);
    EXPECT_EQ(count_colour_zero(dir + "/out.png", 48, {"255", "255", "255"}),
              std::to_string(16 * 22 + (160 - 16) * 48) + " 0\n");
}

// An 8 x 1 white PNG of 16-bit samples, alpha 32767 and 32768 of 65535 in turn (just below
// and just above half), with 0 and 65535 at pixels 2 and 3, written without Pillow.
const char* const kSixteenBitScript = R"(
import struct, sys, zlib
alphas = (32767, 32768, 0, 65535, 32767, 32768, 32767, 32768)
row = b'\0' + b''.join(struct.pack('>4H', 65535, 65535, 65535, a) for a in alphas)
chunk = lambda kind, data: (struct.pack('>I', len(data)) + kind + data +
                            struct.pack('>I', zlib.crc32(kind + data)))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', 8, 1, 16, 6, 0, 0, 0)) +
    chunk(b'IDAT', zlib.compress(row)) + chunk(b'IEND', b''))
)";

TEST(TransparencyFiles, SixteenBitAlphaBelowHalfIsTransparent) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    ASSERT_EQ(run_program(kPython, {"-c", kSixteenBitScript, dir + "/half.png"}).status, 0);
    ASSERT_EQ(run_program(ZVPACK_PATH, {"half.png,half.zv"}, dir).status, 0);
    const std::string packed = read_file(dir + "/half.zv");
    ASSERT_EQ(packed.size(), 10240u);
    // Pixels 0, 2, 4 and 6 are transparent: pattern 1010 1010, colour 0 in the high nibble.
    EXPECT_EQ(byte_at(packed, 16), 0xAA);
    EXPECT_EQ(byte_at(packed, 5120 + 16) >> 4, 0);
    EXPECT_NE(byte_at(packed, 5120 + 16), 0);
}

TEST(TransparencyFiles, AlphaIsThresholdedAfterScaling) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    ASSERT_TRUE(
        make_with_pillow("q = Image.new('RGBA', (2, 2))\n"
                         "q.putdata([(0, 0, 0, 0), (255, 255, 255, 200)] * 2)\n"
                         "q.save(path)",
                         dir + "/edge.png"));
    // 2x2 becomes 160x160, step 131072 / 160 = 819 in 16.16. A nearest sample takes column
    // 0 while 819 x < 32768: x up to 40, 41 columns. Bilinear rows (819 y < 65536: rows 0
    // to 80) blend alpha ((200 * 819 x) >> 8) >> 8, below 128 for x up to 51: 52 columns;
    // the last source row's 79 lines take the nearest sample. Thresholding before scaling
    // would give 41 columns in every row.
    const struct {
        const char* interpolate;
        int transparent;
    } cases[] = {{"0", 160 * 41}, {"1", 81 * 52 + 79 * 41}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            run_program(ZVPACK_PATH,
                        {"-scale", "1", "-interpolate", c.interpolate, "edge.png,edge.zv"}, dir)
                .status,
            0);
        ASSERT_EQ(run_program(ZVUNPACK_PATH, {"edge.zv,edge-out.png"}, dir).status, 0);
        EXPECT_EQ(count_colour_zero(dir + "/edge-out.png", 160, {"0", "0", "0"}),
                  std::to_string(c.transparent) + " 0\n")
            << c.interpolate;
    }
}

// A disc of colour 9 of palette 0 (FB8F6C), its edge anti-aliased (alpha falling from 255
// to 0 over two pixels), 41 x 29 pixels, as PNG.
const char* const kDiscScript = R"(
import sys
from PIL import Image
w, h = 41, 29
def alpha(x, y):
    d = ((x - 20) ** 2 + (y - 14) ** 2) ** 0.5
    return max(0, min(255, round((13 - d) * 127.5)))
q = Image.new('RGBA', (w, h))
q.putdata([(0xFB, 0x8F, 0x6C, alpha(x, y)) for y in range(h) for x in range(w)])
q.save(sys.argv[1])
)";

// The colour numbers of a zvunpack PNG (its palette indices) as "width height" and rows.
const char* const kIndicesScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.width, im.height)
for y in range(im.height):
    print(' '.join(str(im.getpixel((x, y))) for x in range(im.width)))
)";

std::vector<std::vector<int>> colour_numbers(const std::string& png) {
    const ProcessResult listed = run_program(kPython, {"-c", kIndicesScript, png});
    std::istringstream lines(listed.output);
    int width = 0, height = 0;
    lines >> width >> height;
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(height),
                                       std::vector<int>(static_cast<std::size_t>(width)));
    for (auto& row : rows)
        for (int& value : row)
            lines >> value;
    return rows;
}

// Packed without diffusion, every opaque pixel of a one-colour sprite shows that colour,
// scaled or not, and no darker one at its edge; the margins around it are colour 0.
TEST(TransparencyFiles, ASpriteKeepsItsColourToItsEdgeAndItsMarginsAreTransparent) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    ASSERT_EQ(run_program(kPython, {"-c", kDiscScript, dir + "/disc.png"}).status, 0);
    struct Case {
        const char* scale;
        int left, top, width, height;  // where the picture lies in the 240 x 160 screen
    };
    for (const Case& test : {Case{"0", 99, 65, 41, 29}, Case{"1", 8, 0, 224, 160}}) {
        SCOPED_TRACE(std::string("scale ") + test.scale);
        ASSERT_EQ(
            run_program(ZVPACK_PATH,
                        {"-dither", "0", "-centre", "1", "-scale", test.scale, "disc.png,disc.zv"},
                        dir)
                .status,
            0);
        ASSERT_EQ(run_program(ZVUNPACK_PATH, {"disc.zv,disc-out.png"}, dir).status, 0);
        const std::vector<std::vector<int>> shown = colour_numbers(dir + "/disc-out.png");
        ASSERT_EQ(shown.size(), 160u);
        int other = 0, disc = 0, margin = 0;
        for (int y = 0; y < 160; ++y) {
            for (int x = 0; x < 240; ++x) {
                const int colour = shown[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                const bool inside = x >= test.left && x < test.left + test.width && y >= test.top &&
                                    y < test.top + test.height;
                other += colour != 0 && colour != 9;
                disc += colour == 9;
                margin += !inside && colour != 0;
            }
        }
        EXPECT_EQ(other, 0) << "pixels of neither colour 0 nor 9";
        EXPECT_EQ(margin, 0) << "margin pixels not of colour 0";
        EXPECT_GT(disc, test.width * test.height / 3);
        if (std::string(test.scale) != "0") continue;
        // Unscaled, exactly the pixels of alpha 128 and above show colour 9.
        int wrong = 0;
        for (int y = 0; y < 29; ++y) {
            for (int x = 0; x < 41; ++x) {
                const double d = std::sqrt((x - 20) * (x - 20) + (y - 14) * (y - 14));
                const long a = std::max(0L, std::min(255L, std::lround((13 - d) * 127.5)));
                const int colour = shown[static_cast<std::size_t>(y + test.top)]
                                        [static_cast<std::size_t>(x + test.left)];
                wrong += colour != (a >= 128 ? 9 : 0);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// An RGBA picture opaque everywhere, as many tools save one, packs as the same pixels without
// alpha, scaled or not, margins included; so does one whose alpha is nowhere below half,
// unscaled.
TEST(TransparencyFiles, AlphaWithoutATransparentPixelPacksAsWithoutAlpha) {
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    ASSERT_EQ(
        run_program(kPython, {"-c",
                              "import sys\nfrom PIL import Image\n"
                              "q = Image.new('RGB', (37, 23))\n"
                              "q.putdata([(x * 7 % 256, y * 11, x * y % 256) for y in range(23) "
                              "for x in range(37)])\n"
                              "q.save(sys.argv[1] + '/rgb.png')\n"
                              "q.convert('RGBA').save(sys.argv[1] + '/opaque.png')\n"
                              "a = q.convert('RGBA'); a.putalpha(200); a.save(sys.argv[1] + "
                              "'/half.png')\n",
                              dir})
            .status,
        0);
    struct Case {
        const char* file;
        const char* scale;
    };
    for (const Case& test :
         {Case{"opaque.png", "0"}, Case{"opaque.png", "1"}, Case{"half.png", "0"}}) {
        SCOPED_TRACE(std::string(test.file) + " scale " + test.scale);
        for (const char* file : {test.file, "rgb.png"}) {
            const std::string argument = std::string(file) + "," + file + ".zv";
            ASSERT_EQ(
                run_program(ZVPACK_PATH, {"-centre", "1", "-scale", test.scale, argument}, dir)
                    .status,
                0);
        }
        EXPECT_TRUE(read_file(dir + "/" + test.file + ".zv") == read_file(dir + "/rgb.png.zv"));
    }
}

}  // namespace
