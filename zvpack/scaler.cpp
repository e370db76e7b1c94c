/*
 * Resizes rows of three-byte colours and one-byte alpha, and runs 3 x 3 filters over colours. For
 * each target row, scaled_row_sources works out the source rows to read and the vertical weight,
 * and scale_row then makes the row from pointers to them. The loop over a whole picture and the
 * functions that take one row both go through these two steps, so the same source rows give the
 * same bytes either way. Colours that scale beside alpha are premultiplied before and divided back
 * after, by row functions the caller runs. Nothing is kept between calls.
 */
#include "zvpack/scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/pictures/picture.h"
#include "zvpack/packing_types.h"

namespace {

constexpr std::size_t kPixelBytes = 3;
constexpr std::uint32_t kOnePixel = 65536;  // 16.16 fixed point

struct Box {
    int width;
    int height;
};

// Any mode but 2 and 3 gets the smallest box, 0 included, so a caller that means no scaling by 0
// has to test for it first.
Box scale_box(int mode) {
    switch (mode) {
        case 2:
            return {480, 320};
        case 3:
            return {480, 640};
        default:
            return {240, 160};
    }
}

std::size_t row_bytes(int width, std::size_t pixel_bytes = kPixelBytes) {
    return static_cast<std::size_t>(width) * pixel_bytes;
}

std::size_t image_bytes(int width, int height, std::size_t pixel_bytes = kPixelBytes) {
    return row_bytes(width, pixel_bytes) * static_cast<std::size_t>(height);
}

// Positions and steps are 64 bits wide so that sources of 32768 pixels and more scale too;
// below that size they never leave the 31 bits the 16.16 form has, so nothing changes.
std::uint64_t scale_step(int source_size, int target_size) {
    // The division rounds down, so the last position, step times target_size - 1, stays below the
    // source size. Neither size may be 0 here: a target of 0 would divide by zero.
    return static_cast<std::uint64_t>(source_size) * kOnePixel /
           static_cast<std::uint64_t>(target_size);
}

// The pixel nearest to a position, halves rounding up, kept inside the source.
std::size_t nearest_index(std::uint64_t position, int size) {
    // Bit 15 is the half: position 163840 is 2.5, giving 2 + 1 = 3. When enlarging, the last
    // positions can round up to one past the end (100 pixels to 240 ends at 99.58, which rounds to
    // 100), and the minimum brings them back to the last pixel.
    const std::uint64_t index = (position >> 16) + ((position >> 15) & 1);
    return static_cast<std::size_t>(std::min(index, static_cast<std::uint64_t>(size - 1)));
}

std::uint32_t fraction(std::uint64_t position) {
    return static_cast<std::uint32_t>(position & (kOnePixel - 1));
}

// The samplers take the pixel's byte count as a parameter: colours have 3, the alpha
// values that scale beside them 1, with the same positions and the same arithmetic.
template <std::size_t PixelBytes>
void sample_row_nearest(const std::uint8_t* source_row, int width, std::uint64_t step_x,
                        std::uint8_t* out, int target_width) {
    // Target pixel 0 sits exactly on source pixel 0; positions are not shifted to pixel centres.
    std::uint64_t px = 0;
    for (int x = 0; x < target_width; ++x, px += step_x, out += PixelBytes) {
        std::memcpy(out, source_row + PixelBytes * nearest_index(px, width), PixelBytes);
    }
}

// The horizontal blends are shifted right by 8 before the vertical one so that every
// product stays within 32 bits; both shifts truncate.
template <std::size_t PixelBytes>
std::uint8_t blend(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t fx,
                   std::uint32_t fy) {
    // Each pair of weights adds up to 65536. For 255 everywhere, top is 255 * 65536 >> 8 = 65280,
    // and 65280 * 65536 = 4278190080 still fits in 32 bits and shifts down to 255. With 100 on the
    // left, 200 on the right and fx = 16384, a quarter, top is 32000, which is 125 times 256. The
    // pixel to the right is read even when fx is 0, so the caller must make sure there is one.
    const std::uint32_t top = (upper[PixelBytes] * fx + upper[0] * (kOnePixel - fx)) >> 8;
    const std::uint32_t bottom = (lower[PixelBytes] * fx + lower[0] * (kOnePixel - fx)) >> 8;
    return static_cast<std::uint8_t>((bottom * fy + top * (kOnePixel - fy)) >> 24);
}

struct BlendRows {
    const std::uint8_t* upper;    // source row at the integer part of the position
    const std::uint8_t* lower;    // the row below it
    const std::uint8_t* nearest;  // the row a nearest sample takes
    // The weight of the lower row in 65536ths; 0 leaves the upper row alone.
    std::uint32_t fy;
};

// Samples in the last source column have no right neighbour and take the nearest pixel.
template <std::size_t PixelBytes>
void sample_row_bilinear(const BlendRows& rows, int width, std::uint64_t step_x, std::uint8_t* out,
                         int target_width) {
    const auto last_column = static_cast<std::uint64_t>(width - 1);
    std::uint64_t px = 0;
    for (int x = 0; x < target_width; ++x, px += step_x, out += PixelBytes) {
        const std::uint64_t sx = px >> 16;
        // Blending here would read past the end of the row. A source one pixel wide has
        // last_column 0, so its samples are all copied from the nearest row.
        if (sx >= last_column) {
            std::memcpy(out, rows.nearest + PixelBytes * nearest_index(px, width), PixelBytes);
            continue;
        }
        const std::size_t offset = PixelBytes * static_cast<std::size_t>(sx);
        for (std::size_t channel = 0; channel < PixelBytes; ++channel) {
            out[channel] = blend<PixelBytes>(rows.upper + offset + channel,
                                             rows.lower + offset + channel, fraction(px), rows.fy);
        }
    }
}

template <std::size_t PixelBytes>
void scale_row(const ScaledRowSources& sources, const ScaledRowInput& rows, int width,
               int target_width, std::uint8_t* out) {
    const std::uint64_t step_x = scale_step(width, target_width);
    // A row that does not blend vertically does not blend across either: with interpolation on,
    // target rows at or beyond the last source row are plain nearest samples.
    if (!sources.blends) {
        sample_row_nearest<PixelBytes>(rows.nearest, width, step_x, out, target_width);
        return;
    }
    const BlendRows blend_rows{rows.first, rows.last, rows.nearest, sources.fraction};
    sample_row_bilinear<PixelBytes>(blend_rows, width, step_x, out, target_width);
}

template <std::size_t PixelBytes>
ImageBuffer scale_pixels(const std::uint8_t* image, int width, int height, int target_width,
                         int target_height, int interpolate) {
    ImageBuffer scaled = allocate_buffer(image_bytes(target_width, target_height, PixelBytes));
    // The empty buffer is the only sign of failure; callers have to test for it.
    if (!scaled) return scaled;
    const std::size_t stride = row_bytes(width, PixelBytes);
    std::uint8_t* out = scaled.get();
    for (int y = 0; y < target_height; ++y, out += row_bytes(target_width, PixelBytes)) {
        // The sources are worked out afresh for each row by the function that
        // mark_scaled_row_sources also uses, so the rows marked there are the rows read here.
        const ScaledRowSources sources = scaled_row_sources(height, target_height, y, interpolate);
        const auto row = [&](int index) {
            return image + stride * static_cast<std::size_t>(index);
        };
        const ScaledRowInput rows{row(sources.first), row(sources.last), row(sources.nearest)};
        scale_row<PixelBytes>(sources, rows, width, target_width, out);
    }
    return scaled;
}

std::uint8_t clamp_byte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Stepping by three bytes reaches the same channel of the neighbouring pixels. kDivisor is
// the kernel's divisor when known at compile time, so that the division becomes a
// multiplication; 0 takes it from the kernel.
template <int kDivisor>
std::uint8_t filter_byte(const std::uint8_t* centre, std::size_t stride,
                         const FilterKernel& kernel) {
    const std::uint8_t* above = centre - stride;
    const std::uint8_t* below = centre + stride;
    const auto& w = kernel.weights;
    // All eight neighbours are read without a check, so this may only be called for pixels that
    // are not on the picture's edge.
    const int sum = w[0] * above[-3] + w[1] * above[0] + w[2] * above[3] +     //
                    w[3] * centre[-3] + w[4] * centre[0] + w[5] * centre[3] +  //
                    w[6] * below[-3] + w[7] * below[0] + w[8] * below[3];
    const int divisor = kDivisor != 0 ? kDivisor : kernel.divisor;
    // The division truncates toward zero and the offset is added after it. Smooth on a 200 among
    // eight 100s gives (800 + 800) / 12 = 133. Contour on a flat area sums to 0 and gives 255, and
    // sums above 0 clamp to 255 as well, so only negative sums darken.
    return clamp_byte(sum / divisor + kernel.offset);
}

template <int kDivisor>
void filter_row(const std::uint8_t* source_row, std::size_t stride, const FilterKernel& kernel,
                std::uint8_t* out) {
    // The first and last pixels lack a neighbour on one side and are copied. The bytes between are
    // filtered one by one, which covers the three channels without telling them apart.
    const std::size_t last_pixel = stride - kPixelBytes;
    std::memcpy(out, source_row, kPixelBytes);
    for (std::size_t i = kPixelBytes; i < last_pixel; ++i) {
        out[i] = filter_byte<kDivisor>(source_row + i, stride, kernel);
    }
    std::memcpy(out + last_pixel, source_row + last_pixel, kPixelBytes);
}

using RowFilter = void (*)(const std::uint8_t*, std::size_t, const FilterKernel&, std::uint8_t*);

// The divisors of the built-in filters; any other divides at run time.
RowFilter row_filter(int divisor) {
    // The choice affects speed alone: a divisor without a case gives the same bytes through
    // filter_row<0>, which needs kernel.divisor to be other than 0.
    switch (divisor) {
        case 1:
            return filter_row<1>;
        case 2:
            return filter_row<2>;
        case 12:
            return filter_row<12>;
        case 19:
            return filter_row<19>;
        default:
            return filter_row<0>;
    }
}

}  // namespace

// clang-format off
const std::array<FilterKernel, kFilterCount> builtin_filters = {{
    {12, 0, {1, 1, 1,
             1, 4, 1,
             1, 1, 1}},        // Smooth
    {19, 0, {2, 2, 2,
             2, 3, 2,
             2, 2, 2}},        // Smooth +
    {2, 0, {0, -1, 0,
            -1, 6, -1,
            0, -1, 0}},        // Detail
    {2, 0, {-1, -1, -1,
            -1, 10, -1,
            -1, -1, -1}},      // Edge enhance
    {1, 0, {-1, -1, -1,
            -1, 9, -1,
            -1, -1, -1}},      // Edge enhance +
    {1, 0, {-1, -1, -1,
            -1, 8, -1,
            -1, -1, -1}},      // Find edges
    {1, 255, {-1, -1, -1,
              -1, 8, -1,
              -1, -1, -1}},    // Contour
}};
// clang-format on

ScaledRowSources scaled_row_sources(int height, int target_height, int y, int interpolate) {
    // The position is multiplied out, not added up from row to row, so rows can be asked for
    // singly and in either direction with the same result.
    const std::uint64_t py = scale_step(height, target_height) * static_cast<std::uint64_t>(y);
    const auto nearest = static_cast<int>(nearest_index(py, height));
    const auto sy = static_cast<int>(py >> 16);
    // The last source row has no row below it to blend with. Otherwise, 100 rows scaled to 160
    // have a step of 40960, and y = 3 lands on 122880, or 1.875: first is 1, last is 2, nearest is
    // 2 and the fraction is 57344. In a blended row the nearest is one of the two blended, so two
    // source rows are enough.
    if (interpolate == 0 || sy >= height - 1) return {nearest, nearest, nearest, false, 0};
    return {sy, sy + 1, nearest, true, fraction(py)};
}

// The array wanted must hold height bytes. Rows no target row takes stay 0: 640 rows to 160
// without interpolation mark 0, 4, 8 and so on.
void mark_scaled_row_sources(int height, int target_height, int interpolate, std::uint8_t* wanted) {
    std::memset(wanted, 0, static_cast<std::size_t>(height));
    for (int y = 0; y < target_height; ++y) {
        const ScaledRowSources sources = scaled_row_sources(height, target_height, y, interpolate);
        for (const int row : {sources.first, sources.last, sources.nearest})
            wanted[row] = 1;
    }
}

void scale_colour_row(const ScaledRowSources& sources, const ScaledRowInput& rows, int width,
                      int target_width, std::uint8_t* out) {
    scale_row<kPixelBytes>(sources, rows, width, target_width, out);
}

// Give it the sources used for the colours of the same row, or the alpha no longer lines up with
// them.
void scale_alpha_row(const ScaledRowSources& sources, const ScaledRowInput& rows, int width,
                     int target_width, std::uint8_t* out) {
    scale_row<1>(sources, rows, width, target_width, out);
}

// Alpha itself is left as it is, and the colours of the other pixels stay as they are, not
// multiplied.
void hide_transparent_colours(std::uint8_t* colours, const std::uint8_t* alpha, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        if (alpha[x] < kOpaqueAlpha) std::memset(colours + 3 * x, 0, 3);
    }
}

// Works in place, so it must run just once on a row. Blending premultiplied colours weighs each by
// its alpha, which keeps the colours under transparent pixels from showing at the edges of a
// shape.
void premultiply_row(std::uint8_t* colours, const std::uint8_t* alpha, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 3 * x; c < 3 * x + 3; ++c)
            colours[c] = over_black(colours[c], alpha[x]);
    }
}

void unpremultiply_row(std::uint8_t* colours, const std::uint8_t* alpha, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned a = alpha[x];
        for (std::size_t c = 3 * x; c < 3 * x + 3; ++c) {
            // Adding a / 2 rounds to nearest: colour 60 at alpha 128 gives (15300 + 64) / 128 =
            // 120. The threshold is tested before dividing, so an alpha of 0 is never a divisor
            // while kOpaqueAlpha is above 0. A colour greater than its alpha would come out above
            // 255, as 129 at 128 gives 257, hence the minimum.
            const unsigned straight = alpha[x] < kOpaqueAlpha ? 0 : (colours[c] * 255u + a / 2) / a;
            colours[c] = static_cast<std::uint8_t>(std::min(straight, 255u));
        }
    }
}

TargetSize scale_box_size(int mode) {
    const Box box = scale_box(mode);
    return {box.width, box.height};
}

// Fits the picture inside the box with its proportions kept, enlarging small ones too. In a 240 x
// 160 box, 1000 x 500 has a fitted height of 120 and becomes 240 x 120; 500 x 1000 would need 480,
// so the height is set to 160 and the width becomes 80. Width and height must be above 0, as both
// are divisors.
TargetSize scale_target_size(int width, int height, int mode) {
    const Box box = scale_box(mode);
    // 64-bit products: the height times the box width overflows 32 bits for huge sources.
    const std::int64_t fitted_height = std::int64_t{height} * box.width / width;
    TargetSize size{box.width, box.height};
    if (fitted_height <= box.height) {
        size.height = static_cast<int>(fitted_height);
    } else {
        size.width = static_cast<int>(std::int64_t{width} * box.height / height);
    }
    // Extreme proportions would round a side down to nothing; one pixel keeps the picture.
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    return size;
}

ImageBuffer scale_image(const std::uint8_t* image, int width, int height, int target_width,
                        int target_height, int interpolate) {
    return scale_pixels<kPixelBytes>(image, width, height, target_width, target_height,
                                     interpolate);
}

ImageBuffer scale_alpha(const std::uint8_t* alpha, int width, int height, int target_width,
                        int target_height, int interpolate) {
    return scale_pixels<1>(alpha, width, height, target_width, target_height, interpolate);
}

ImageBuffer filter_image(const std::uint8_t* image, int width, int height,
                         const FilterKernel& kernel) {
    const std::size_t bytes = image_bytes(width, height);
    ImageBuffer filtered = allocate_buffer(bytes);
    if (!filtered) return filtered;
    // Below three pixels either way no pixel has all its neighbours, so the picture is copied. The
    // row filter relies on this test for its width.
    if (width < 3 || height < 3) {
        std::memcpy(filtered.get(), image, bytes);
        return filtered;
    }
    const std::size_t stride = row_bytes(width);
    std::uint8_t* out = filtered.get();
    std::memcpy(out, image, stride);
    const RowFilter filter = row_filter(kernel.divisor);
    // Rows are read from the source and written to a separate buffer, so filtered values never
    // feed into the rows below. The top and bottom rows are copied around this loop.
    for (int y = 1; y < height - 1; ++y) {
        const std::size_t offset = stride * static_cast<std::size_t>(y);
        filter(image + offset, stride, kernel, out + offset);
    }
    const std::size_t last_row = bytes - stride;
    std::memcpy(out + last_row, image + last_row, stride);
    return filtered;
}
