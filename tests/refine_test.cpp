// The refinement of a packed screen: the error it minimises never rises from pass to pass,
// transparent pixels and everything beside the picture stay as packed, and the number of
// threads never shows in the bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/palettes.h"
#include "common/screen_image.h"
#include "zvpack/machine.h"
#include "zvpack/quantiser.h"
#include "zvpack/refine.h"

namespace {

// Pixels lie row by row with no padding: three bytes each in bgr, in blue, green, red order, and
// one byte each in alpha.
struct TestPicture {
    int width;
    int height;
    std::vector<std::uint8_t> bgr;
    std::vector<std::uint8_t> alpha;  // empty: opaque
};

// Smooth colour ramps with a ring of detail, so that both dithered areas and edges need
// refining; with a hole, an ellipse of transparent pixels and a ragged transparent edge.
// Dark, the ramps are a quarter as bright: the dark tones where the structure term counts.
TestPicture test_picture(int width, int height, bool hole, bool dark = false) {
    TestPicture picture{width, height, {}, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The phase grows with the squared distance from the point (width / 2, height / 3), so
            // the rings get narrower outwards. The first full period ends where the square is 2π /
            // 0.05, about 126, a radius of roughly 11 pixels.
            const double ring = std::sin(
                0.05 * ((x - width / 2) * (x - width / 2) + (y - height / 3) * (y - height / 3)));
            const int scale = dark ? 4 : 1;
            // x and y stay below width and height, so a ramp never passes 254, or 63 when dark.
            // Green stays within 28 to 228, or 7 to 57 when dark, so no cast to a byte wraps.
            picture.bgr.push_back(static_cast<std::uint8_t>(255 * y / height / scale));
            picture.bgr.push_back(static_cast<std::uint8_t>((128 + 100 * ring) / scale));
            picture.bgr.push_back(static_cast<std::uint8_t>(255 * x / width / scale));
            // Without a hole alpha stays empty, which pack() turns into a null pointer.
            if (!hole) continue;
            const double dx = (x - width / 2.0) / (width / 4.0);
            const double dy = (y - height / 2.0) / (height / 4.0);
            // The ellipse has a quarter of the width and height as its half axes. The second term
            // clears one pixel in 29 along a row, moving 3 to the left with each row: x = 0, 29,
            // 58 in row 0, then 26, 55 in row 1.
            const bool transparent = dx * dx + dy * dy < 1.0 || (x + 3 * y) % 29 == 0;
            picture.alpha.push_back(transparent ? 0 : 255);
        }
    }
    return picture;
}

// The picture points into the pixel buffers of the TestPicture given to pack(), so that source
// must outlive every refine_screen() call made with it.
struct Packed {
    std::unique_ptr<ScreenImage> screen = std::make_unique<ScreenImage>();
    RefinePicture picture{};
};

// A palette file of four colours, as the encoder takes it: entry 1 repeated after them.
constexpr int kShortPalette = -1;
constexpr int kShortPaletteColours = 4;
const PaletteTable& short_palette() {
    // Built once and kept for the whole run, because pack() hands out its address and the
    // refinement still uses it after pack() has returned.
    static const PaletteTable table = [] {
        PaletteTable colours = builtin_palettes[0];
        // Entry 0 and the four colours in entries 1 to 4 stay as they are. From entry 5 on, each
        // takes the three bytes of entry 1: bytes 15 to 17 become a copy of bytes 3 to 5.
        for (int c = kShortPaletteColours + 1; c < kPaletteEntries; ++c)
            for (int i = 0; i < 3; ++i)
                colours[static_cast<std::size_t>(3 * c + i)] =
                    colours[static_cast<std::size_t>(3 + i)];
        return colours;
    }();
    return table;
}

// The palette is an index into builtin_palettes or kShortPalette. Context and noise state are new
// on each call, so nothing carries over from one case to the next.
Packed pack(const TestPicture& source, int centre, int palette) {
    Packed packed;
    PackingSettings settings;
    settings.palette = palette == kShortPalette
                           ? &short_palette()
                           : &builtin_palettes[static_cast<std::size_t>(palette)];
    settings.centre = centre;
    settings.alpha = source.alpha.empty() ? nullptr : source.alpha.data();
    PackingContextHandle context = create_packing_context();
    NoiseState noise;
    const int height = quantise_picture(*context, source.bgr.data(), source.width, source.height,
                                        settings, noise, *packed.screen);
    // The height is the one quantise_picture() returned, not source.height; the tests take it as
    // the number of lines that hold picture.
    packed.picture = {source.bgr.data(),
                      settings.alpha,
                      source.width,
                      height,
                      compute_placement(centre, source.width, source.height),
                      settings.palette};
    return packed;
}

// One byte pair covers eight pixels of one line: the pattern byte lies kPlaneBytes after the
// colour byte, with its top bit leftmost. A set bit shows the high four bits of the colour byte, a
// clear one the low four. For x = 10 the shift is 7 - 2 = 5, so pattern 0x20 picks the high half.
int shown_colour(const ScreenImage& screen, int x, int y) {
    const auto offset = static_cast<std::size_t>(cell_line_offset(x, y));
    const bool set = ((screen[offset + kPlaneBytes] >> (7 - x % 8)) & 1) != 0;
    return set ? screen[offset] >> 4 : screen[offset] & 15;
}

struct Errors {
    std::vector<double> after_pass;
};

// The pass count must equal the number of errors stored so far, so the first call has to come with
// 0, before any pass. Entry n is thus the error after n passes, and entry 0 that of the packed
// screen.
bool record_error(void* user, int passes_done, double error) {
    auto& errors = *static_cast<Errors*>(user);
    EXPECT_EQ(passes_done, static_cast<int>(errors.after_pass.size()));
    errors.after_pass.push_back(error);
    return true;
}

// Lets the call for 0 passes go on and stops at the call for 1. The count is stored each time, so
// a further call after the stop would show in it.
bool stop_after_one(void* user, int passes_done, double) {
    *static_cast<int*>(user) = passes_done;
    return passes_done < 1;
}

TEST(Refine, TheErrorNeverRisesAndOnlyTheMovesTheFormatAllowsAreMade) {
    struct Case {
        int width;
        int height;
        bool hole;
        int centre;
        int palette;
        RefineSpace space;
        float sigma;
        bool dark;
        float structure;  // the structure term's weight; the default where negative
    };
    // Zero is a real weight, used by the last case to turn the term off, so the mark for the
    // default has to be negative.
    constexpr float kDefault = -1;
    const Case cases[] = {
        {61, 37, true, 1, 0, RefineSpace::weighted_cielab, 1.0f, false, kDefault},
        {61, 37, false, 0, 1, RefineSpace::cielab, 1.0f, false, kDefault},
        {40, 24, true, 0, 0, RefineSpace::weighted_cielab, kMaxRefineSigma, false, kDefault},
        {23, 9, false, 2, 2, RefineSpace::weighted_cielab, 0.5f, false, kDefault},
        {61, 37, true, 0, kShortPalette, RefineSpace::weighted_cielab, 1.0f, false, kDefault},
        {1, 1, false, 0, 0, RefineSpace::weighted_cielab, 1.0f, false, kDefault},
        {61, 37, true, 1, 0, RefineSpace::weighted_cielab, 0.85f, true, kDefault},
        {64, 40, false, 0, 0, RefineSpace::weighted_cielab, kMaxRefineSigma, true, 1e5f},
        {61, 37, false, 0, 0, RefineSpace::weighted_cielab, 1.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " hole " << c.hole << " centre " << c.centre
                     << " dark " << c.dark << " structure " << c.structure);
        const TestPicture source = test_picture(c.width, c.height, c.hole, c.dark);
        Packed packed = pack(source, c.centre, c.palette);
        // A full copy, because refine_screen() works in place and the bytes beside the picture are
        // compared with it below.
        const ScreenImage before = *packed.screen;
        Errors errors;
        RefineSettings settings;
        settings.passes = 6;
        settings.space = c.space;
        settings.sigma = c.sigma;
        if (c.structure >= 0) settings.structure_weight = c.structure;
        settings.pass_done = record_error;
        settings.user = &errors;
        ASSERT_EQ(refine_screen(packed.picture, settings, *packed.screen), 0);
        // Two values are the start and one pass, the least that the comparisons below need. Six
        // passes are asked for, but the test does not insist on seven values.
        ASSERT_GE(errors.after_pass.size(), 2u);
        for (std::size_t pass = 1; pass < errors.after_pass.size(); ++pass)
            EXPECT_LE(errors.after_pass[pass], errors.after_pass[pass - 1]) << "pass " << pass;
        // The refinement must take more than a tenth off the starting error. The 1x1 case is left
        // out: a single pixel may have nothing to gain, and the strict comparison would fail if
        // the error started at zero.
        if (c.width > 8) {
            EXPECT_LT(errors.after_pass.back(), 0.9 * errors.after_pass.front());
        }

        const Placement place = packed.picture.placement;
        // Rounded outwards to whole cells, the right edge exclusive, because a cell on the
        // picture's edge shares its bytes with pixels beside it. With a left margin of 13 and a
        // width of 61 the picture covers 13 to 73 and the cells 8 to 79. Lines need no rounding,
        // as each has its own byte pair.
        const int left_cell = place.left_margin / 8 * 8;
        const int right_cell = (place.left_margin + c.width + 7) / 8 * 8;
        for (int y = 0; y < kAreaHeight; ++y) {
            for (int x = 0; x < kAreaWidth; ++x) {
                const int column = x - place.left_margin;
                const int line = y - place.top_margin;
                const bool in_cells = x >= left_cell && x < right_cell && line >= 0 &&
                                      line < packed.picture.packed_height;
                const auto offset = static_cast<std::size_t>(cell_line_offset(x, y));
                if (!in_cells) {
                    ASSERT_EQ((*packed.screen)[offset], before[offset]) << x << "," << y;
                    ASSERT_EQ((*packed.screen)[offset + kPlaneBytes], before[offset + kPlaneBytes]);
                    continue;
                }
                // Pixels beside the picture but inside an edge cell have no source pixel to be
                // checked against, and their bytes may change along with the picture's.
                if (column < 0 || column >= c.width) continue;
                // The hole flag is tested first because alpha is empty without it.
                const bool transparent =
                    c.hole && source.alpha[static_cast<std::size_t>(line * c.width + column)] < 128;
                const int colour = shown_colour(*packed.screen, x, y);
                // Colour 0 is kept for transparent pixels, in both directions: the refinement may
                // neither fill a hole nor make a new one.
                if (transparent) {
                    ASSERT_EQ(colour, 0) << x << "," << y;
                } else {
                    ASSERT_NE(colour, 0) << x << "," << y;
                }
                // Entries above 4 look just like entry 1, so no error value would reveal their
                // use; only the number does. With the check above, opaque pixels are held to 1 to
                // 4.
                if (c.palette == kShortPalette) {
                    ASSERT_LE(colour, kShortPaletteColours);
                }
            }
        }
        // Hidden cells and the blank colour bytes outside the picture are what clearing left.
        for (int tile = 0; tile < kScreenTiles; ++tile)
            for (int row = 0; row < 20; ++row)
                for (int b = 0; b < kHiddenCellBytes; ++b) {
                    const auto offset =
                        static_cast<std::size_t>(tile * kTileBytes + row * kCharacterRowBytes + b);
                    ASSERT_EQ((*packed.screen)[offset], kBlankColourByte);
                    ASSERT_EQ((*packed.screen)[offset + kPlaneBytes], kBlankPatternByte);
                }
    }
}

TEST(Refine, NoPassesChangeNothingAndAStopKeepsTheScreenOfThePassesDone) {
    const TestPicture source = test_picture(64, 48, false);
    Packed packed = pack(source, 0, 0);
    const ScreenImage before = *packed.screen;
    RefineSettings settings;
    // The settings are untouched here, so this also holds the default to no passes at all.
    ASSERT_EQ(refine_screen(packed.picture, settings, *packed.screen), 0);
    EXPECT_TRUE(*packed.screen == before);

    settings.passes = 1;
    ASSERT_EQ(refine_screen(packed.picture, settings, *packed.screen), 0);
    const ScreenImage one_pass = *packed.screen;
    // Without a change in the first pass, the comparison at the end would also hold for a run that
    // did nothing.
    EXPECT_FALSE(one_pass == before);

    *packed.screen = before;
    // No pass count is negative, so -1 left in place would mean that the callback was never
    // called.
    int last_call = -1;
    settings.passes = 5;
    settings.pass_done = stop_after_one;
    settings.user = &last_call;
    ASSERT_EQ(refine_screen(packed.picture, settings, *packed.screen), 0);
    EXPECT_EQ(last_call, 1);
    // Also shows that the first pass gives the same bytes whether one pass or five are asked for.
    EXPECT_TRUE(*packed.screen == one_pass);
}

// The structure term keeps the dark ramps' structure: without it, the refinement gives
// other bytes.
TEST(Refine, TheStructureTermCountsInDarkAreas) {
    const TestPicture source = test_picture(64, 40, false, true);
    const Packed packed = pack(source, 0, 0);
    std::unique_ptr<ScreenImage> screens[2];
    for (int weighed = 0; weighed < 2; ++weighed) {
        // Both runs start from a copy of the same packed screen, so only the weight can make them
        // differ.
        screens[weighed] = std::make_unique<ScreenImage>(*packed.screen);
        RefineSettings settings;
        settings.passes = 4;
        if (weighed == 0) settings.structure_weight = 0;
        ASSERT_EQ(refine_screen(packed.picture, settings, *screens[weighed]), 0);
    }
    EXPECT_FALSE(*screens[0] == *screens[1]);
}

// Threads take tiles of cell lines phase by phase; whichever thread takes a tile, and
// however many there are, the bytes are the same. Pictures from one tile to hundreds, with
// transparency and with a picture that starts inside a cell.
TEST(Refine, TheNumberOfThreadsNeverShows) {
    struct Case {
        int width;
        int height;
        bool hole;
        int centre;
        bool dark;
    };
    const Case cases[] = {{240, 160, false, 0, false}, {480, 200, true, 0, false},
                          {301, 123, true, 1, false},  {30, 10, false, 0, false},
                          {240, 160, false, 0, true},  {301, 123, true, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " dark " << c.dark);
        const TestPicture source = test_picture(c.width, c.height, c.hole, c.dark);
        const Packed packed = pack(source, c.centre, 0);
        std::unique_ptr<ScreenImage> reference;
        // One thread comes first, so its screen becomes the reference for all the other counts.
        for (const int threads : {1, 2, 3, 5, kMaxWorkerThreads}) {
            // Each run needs its own copy of the packed screen; refining an already refined one
            // would compare different numbers of passes.
            auto screen = std::make_unique<ScreenImage>(*packed.screen);
            RefineSettings settings;
            settings.passes = 2;
            settings.threads = threads;
            ASSERT_EQ(refine_screen(packed.picture, settings, *screen), 0);
            if (reference == nullptr) {
                reference = std::move(screen);
                // Makes sure the refinement did something, as untouched screens would be equal for
                // any number of threads.
                EXPECT_FALSE(*reference == *packed.screen);
            } else {
                EXPECT_TRUE(*screen == *reference) << threads << " threads";
            }
        }
    }
}

}  // namespace
