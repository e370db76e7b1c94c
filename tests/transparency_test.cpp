// Transparent pixels: colour 0 in their cell lines and around the picture, no error taken
// or passed on, the noise drawn as for any pixel of the picture, and alpha values scaled
// as the colours are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/screen_image.h"
#include "zvpack/quantiser.h"
#include "zvpack/scaler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct CellLine {
    int colour;
    int pattern;
    bool operator==(const CellLine&) const = default;
};

struct Packed {
    std::unique_ptr<ScreenImage> screen = std::make_unique<ScreenImage>();
    NoiseState noise;

    CellLine at(int x, int y) const {
        const auto offset = static_cast<std::size_t>(cell_line_offset(x, y));
        return {(*screen)[offset], (*screen)[offset + kPlaneBytes]};
    }
};

// One context and one noise state, as a run of the program has.
struct PackingRun {
    PackingContextHandle context = create_packing_context();
    NoiseState noise;

    Packed pack(const Bytes& bgr, const Bytes* alpha, int width, int height, int dither,
                int palette = 0) {
        PackingSettings settings;
        settings.palette = &builtin_palettes[palette];
        settings.dither = dither;
        settings.alpha = alpha != nullptr ? alpha->data() : nullptr;
        Packed packed;
        quantise_picture(*context, bgr.data(), width, height, settings, noise, *packed.screen);
        packed.noise = noise;
        return packed;
    }
};

// Colours that change from pixel to pixel, so that every pass has errors to spread.
Bytes busy_picture(int width, int height) {
    Bytes bgr;
    std::uint32_t seed = 2024;
    for (int i = 0; i < width * height; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int x = i % width, y = i / width;
        bgr.push_back(static_cast<std::uint8_t>(x * 7 + (seed >> 28)));
        bgr.push_back(static_cast<std::uint8_t>(y * 9 + (seed >> 27)));
        bgr.push_back(static_cast<std::uint8_t>((x + y) * 5));
    }
    return bgr;
}

// Alpha 0 outside the rectangle [left, right) x [top, bottom), 255 inside.
Bytes sprite_alpha(int width, int height, int left, int right, int top, int bottom) {
    Bytes alpha(static_cast<std::size_t>(width * height), 0);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x)
            alpha[static_cast<std::size_t>(y * width + x)] = 255;
    }
    return alpha;
}

Bytes palette_pixels(const std::vector<int>& numbers, int palette = 0) {
    Bytes bgr;
    for (const int number : numbers) {
        const std::uint8_t* rgb = builtin_palettes[palette].data() + 3 * number;
        bgr.insert(bgr.end(), {rgb[2], rgb[1], rgb[0]});
    }
    return bgr;
}

constexpr CellLine kAllTransparent = {0x01, 0xFF};

TEST(Transparency, SpriteOnATransparentBackground) {
    constexpr int kWidth = 96, kHeight = 64;
    constexpr int kLeft = 24, kRight = 72, kTop = 16, kBottom = 48;
    const Bytes alpha = sprite_alpha(kWidth, kHeight, kLeft, kRight, kTop, kBottom);
    // Prepared pictures have their transparent pixels black.
    Bytes picture = busy_picture(kWidth, kHeight);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        if (alpha[i] == 0) std::fill_n(picture.begin() + 3 * static_cast<std::ptrdiff_t>(i), 3, 0);
    }
    for (const int dither : {0, 1, 2, 3}) {
        SCOPED_TRACE(dither);
        PackingRun today_run, sprite_run;
        const Packed today = today_run.pack(picture, nullptr, kWidth, kHeight, dither);
        const Packed sprite = sprite_run.pack(picture, &alpha, kWidth, kHeight, dither);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; x += 8) {
                const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
                if (!inside) {
                    EXPECT_EQ(sprite.at(x, y), kAllTransparent) << x << "," << y;
                    continue;
                }
                // Without diffusion every opaque line packs as today. With it, the errors
                // that differ at the edges (today black pixels pass some on) reach a block
                // or so into the sprite: two blocks from the sides, 8 lines from the
                // bottom, and the lines are today's.
                const bool far = x >= kLeft + 16 && x < kRight - 16 && y < kBottom - 8;
                if (dither == 0 || far) {
                    EXPECT_EQ(sprite.at(x, y), today.at(x, y)) << x << "," << y;
                }
            }
        }
    }
}

TEST(Transparency, PartlyTransparentLinesShowColourZeroAndTheNearestInSum) {
    // Palette 0, first-pass colours 4 (93, 78, 255) and 9 (251, 143, 108), twice each, with
    // distance 30 dr^2 + 59 dg^2 + 11 db^2. Colour 13 (182, 100, 199) lies at
    // 30*89^2 + 59*22^2 + 11*56^2 = 300682 from colour 4 and 30*69^2 + 59*43^2 + 11*91^2 =
    // 343012 from colour 9: 2 * 643694 in sum. Colour 4 or 9 itself costs 2 * 1235894, and
    // the next best, colour 5, 2 * 854402. Transparent pixels 1, 3, 4 and 6: pattern 0x5A.
    const Bytes line = palette_pixels({4, 1, 9, 1, 1, 4, 1, 9});
    const Bytes alpha = {255, 0, 255, 0, 0, 255, 0, 255};
    for (const int dither : {0, 3}) {
        PackingRun run;
        EXPECT_EQ(run.pack(line, &alpha, 8, 1, dither).at(0, 0), (CellLine{0x0D, 0x5A})) << dither;
    }
}

TEST(Transparency, AlphaBelowHalfIsTransparent) {
    const Bytes white = palette_pixels({15, 15, 15, 15, 15, 15, 15, 15});
    const struct {
        Bytes alpha;
        CellLine line;
    } cases[] = {
        {{127, 128, 0, 255, 127, 128, 127, 128}, {0x0F, 0xAA}},
        {{128, 128, 128, 128, 128, 128, 128, 128}, {0x1F, 0x00}},  // as without alpha
        {{127, 127, 127, 127, 127, 127, 127, 127}, kAllTransparent},
        {{0, 0, 0, 0, 0, 0, 0, 1}, kAllTransparent},
    };
    for (const auto& c : cases) {
        PackingRun run;
        EXPECT_EQ(run.pack(white, &c.alpha, 8, 1, 3).at(0, 0), c.line);
    }
}

TEST(Transparency, PixelsBesideAndAroundThePictureAreTransparent) {
    // A 4-pixel picture, opaque and transparent in turn, centred in 240x160 takes columns
    // 118 to 121 of line 79: two blocks whose pixels beside the picture are transparent.
    const Bytes picture = palette_pixels({15, 15, 15, 15});
    const Bytes alpha = {255, 0, 255, 0};
    PackingRun run;
    PackingSettings settings;
    settings.dither = 3;
    settings.centre = 1;
    settings.alpha = alpha.data();
    ScreenImage screen;
    quantise_picture(*run.context, picture.data(), 4, 1, settings, run.noise, screen);
    for (const auto [x, pattern] : {std::array{112, 0xFD}, std::array{120, 0x7F}}) {
        const auto offset = static_cast<std::size_t>(cell_line_offset(x, 79));
        EXPECT_EQ(screen[offset], 0x0F);
        EXPECT_EQ(screen[offset + kPlaneBytes], pattern);
    }
    // Every other cell line of the area shows colour 0; the cells outside the picture of each
    // character row keep their blank bytes.
    int opaque = 0;
    for (int y = 0; y < kAreaHeight; ++y) {
        for (int x = 0; x < kAreaWidth; x += 8) {
            if (y == 79 && (x == 112 || x == 120)) continue;
            const auto offset = static_cast<std::size_t>(cell_line_offset(x, y));
            opaque += screen[offset] != 0x01 || screen[offset + kPlaneBytes] != 0xFF;
        }
    }
    EXPECT_EQ(opaque, 0);
    for (int row = 0; row < kTileHeight / 8; ++row) {
        const std::size_t start = static_cast<std::size_t>(row) * kCharacterRowBytes;
        EXPECT_EQ(screen[start], kBlankColourByte);
        EXPECT_EQ(screen[start + kHiddenCellBytes - 1 + kPlaneBytes], kBlankPatternByte);
    }
}

TEST(Transparency, TheNoiseRunsOnAsWithoutTransparency) {
    constexpr int kWidth = 64, kHeight = 24;
    const Bytes picture = busy_picture(kWidth, kHeight);
    const Bytes alpha = sprite_alpha(kWidth, kHeight, 13, 40, 5, 17);
    for (const int dither : {1, 2, 3}) {
        PackingRun plain, transparent;
        plain.pack(picture, nullptr, kWidth, kHeight, dither);
        transparent.pack(picture, &alpha, kWidth, kHeight, dither);
        EXPECT_EQ(plain.noise.seed, transparent.noise.seed) << dither;
        // So the next picture of the run packs the same.
        const Packed after_plain = plain.pack(picture, nullptr, kWidth, kHeight, dither);
        const Packed after_transparent =
            transparent.pack(picture, nullptr, kWidth, kHeight, dither);
        EXPECT_EQ(*after_plain.screen, *after_transparent.screen) << dither;
        EXPECT_NE(plain.noise.seed, NoiseState{}.seed);
    }
}

TEST(Transparency, AlphaScalesAsAColourChannel) {
    constexpr int kWidth = 37, kHeight = 23;
    Bytes alpha, grey;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const auto value = static_cast<std::uint8_t>((i * 37) % 256);
        alpha.push_back(value);
        grey.insert(grey.end(), {value, value, value});
    }
    for (const int interpolate : {0, 1}) {
        for (const auto [width, height] : {std::array{240, 147}, std::array{11, 5}}) {
            const ImageBuffer scaled_grey =
                scale_image(grey.data(), kWidth, kHeight, width, height, interpolate);
            const ImageBuffer scaled_alpha =
                scale_alpha(alpha.data(), kWidth, kHeight, width, height, interpolate);
            ASSERT_NE(scaled_alpha, nullptr);
            for (int i = 0; i < width * height; ++i)
                ASSERT_EQ(scaled_alpha[i], scaled_grey[3 * i]) << interpolate << " " << i;
        }
    }
}

}  // namespace
