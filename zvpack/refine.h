#pragma once

// Refinement of a packed screen by direct binary search: starting from the packing, it
// tries the moves a cell line allows (one pixel switched between the line's two colours;
// the line's pair of colours changed, with its pattern chosen again) and keeps each that
// lowers the difference between the picture and the screen as a viewer sees them, blurred
// by the eye, together with a term that keeps the structure of dark areas (the SSIM of the
// blurred lightness). docs/refine.md gives the model and the measurements behind it.
#include <cstdint>

#include "common/palettes.h"
#include "common/screen_image.h"
#include "zvpack/packing_types.h"

// How the blurred difference is measured: in CIELAB, with differences of chroma and hue
// divided by CIEDE2000's weights for them at the blurred picture, or all alike (plain
// CIELAB). docs/refine.md compares them.
enum class RefineSpace { weighted_cielab, cielab };

// The widest viewing filter the refinement takes, in pixels of sigma.
inline constexpr float kMaxRefineSigma = 5.0f / 3.0f;
inline constexpr int kRefineOutOfMemory = -5;

// Called before the first pass (passes_done 0) and after each, with the error the
// refinement minimises for the screen as it then stands; false stops the refinement, which
// leaves the screen valid after the passes done. One call at a time, on the caller's thread.
// A pass that keeps no move ends the refinement early: the last call then has fewer passes.
using RefinePassDone = bool (*)(void* user, int passes_done, double error);

struct RefineSettings {
    int passes = 0;
    int threads = 0;  // the most threads; 0 lets the refinement choose
    RefineSpace space = RefineSpace::weighted_cielab;
    float lightness_weight = 6.0f;  // of differences of lightness against chroma and hue
    float sigma = 0.85f;            // of the Gaussian viewing filter, up to kMaxRefineSigma
    // Of the structure term, per window of SSIM of the blurred lightness (0: none).
    float structure_weight = 8500.0f;
    RefinePassDone pass_done = nullptr;
    void* user = nullptr;
};

// The picture as quantise_picture packed it: the same pixels and alpha, placement and
// palette, and the height it packed.
struct RefinePicture {
    const std::uint8_t* image;  // blue, green, red bytes, rows top-down without gaps
    const std::uint8_t* alpha;  // one value a pixel, or none
    int width;
    int packed_height;
    Placement placement;
    const PaletteTable* palette;
};

// Refines the cell lines of the screen that the picture covers. Transparent pixels keep
// colour 0 and every cell line keeps a valid pair. The result depends on the picture, the
// screen and the settings, never on the number of threads. Returns 0, or
// kRefineOutOfMemory with the screen as it was when the buffers cannot be had.
int refine_screen(const RefinePicture& picture, const RefineSettings& settings,
                  ScreenImage& screen);
