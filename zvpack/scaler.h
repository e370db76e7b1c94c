#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/image_buffer.h"

struct TargetSize {
    int width;
    int height;
};

// The size that fits width x height into the box of a scale mode, keeping proportions:
// 480x320 for mode 2, 480x640 for mode 3, 240x160 for any other. Neither side is below 1.
TargetSize scale_target_size(int width, int height, int mode);

// The box of a scale mode.
TargetSize scale_box_size(int mode);

// A new buffer of target_width x target_height pixels, or none when memory is short.
// interpolate 0 takes the nearest sample, any other value blends bilinearly. All sizes are
// at least 1.
ImageBuffer scale_image(const std::uint8_t* image, int width, int height, int target_width,
                        int target_height, int interpolate);

// The same for one byte a pixel, the alpha values beside a picture: each value is sampled
// exactly as one channel of the colours.
ImageBuffer scale_alpha(const std::uint8_t* alpha, int width, int height, int target_width,
                        int target_height, int interpolate);

// The source rows that row y of a scaled picture is made from: two rows blended, or the
// nearest row alone (first, last and nearest then all name it). Rows further down the
// scaled picture never take rows further up the source.
struct ScaledRowSources {
    int first;
    int last;  // first or the row below it
    int nearest;
    bool blends;
    std::uint32_t fraction;  // of the way from first to last, 16.16
};
ScaledRowSources scaled_row_sources(int height, int target_height, int y, int interpolate);
// Marks in wanted (height bytes: 1 for a row, 0 for none) the source rows that scaling a
// picture of height rows to target_height rows reads.
void mark_scaled_row_sources(int height, int target_height, int interpolate, std::uint8_t* wanted);

// The source rows that ScaledRowSources names, width pixels each.
struct ScaledRowInput {
    const std::uint8_t* first;
    const std::uint8_t* last;
    const std::uint8_t* nearest;
};

// Row y of what scale_image and scale_alpha make, from the rows its sources name.
void scale_colour_row(const ScaledRowSources& sources, const ScaledRowInput& rows, int width,
                      int target_width, std::uint8_t* out);
void scale_alpha_row(const ScaledRowSources& sources, const ScaledRowInput& rows, int width,
                     int target_width, std::uint8_t* out);

// The colours of a picture with alpha as the stages after the tone stages see them: a
// transparent pixel (alpha below kOpaqueAlpha) is black, so that no filter sees a colour the
// picture hides, and an opaque one keeps its own colour. Unscaled, hide_transparent_colours
// makes them so. Scaled, the colours are premultiplied first, each value c of alpha a
// becoming p = (c * a + 127) / 255; the values p and the alpha values are scaled as above;
// then unpremultiply_row gives a pixel of alpha a' of at least kOpaqueAlpha the colour
// min(255, (p' * 255 + a' / 2) / a') and a transparent one black. All work in place on
// width pixels.
void hide_transparent_colours(std::uint8_t* colours, const std::uint8_t* alpha, std::size_t width);
void premultiply_row(std::uint8_t* colours, const std::uint8_t* alpha, std::size_t width);
void unpremultiply_row(std::uint8_t* colours, const std::uint8_t* alpha, std::size_t width);

struct FilterKernel {
    int divisor;  // never 0
    int offset;
    std::array<int, 9> weights;  // above left, above, above right, left, centre, right,
                                 // below left, below, below right
};

inline constexpr int kFilterCount = 7;
// Filters 1..7 at indices 0..6.
extern const std::array<FilterKernel, kFilterCount> builtin_filters;

// A new filtered buffer of the same size, or none when memory is short. Border pixels
// are copied unchanged.
ImageBuffer filter_image(const std::uint8_t* image, int width, int height,
                         const FilterKernel& kernel);
