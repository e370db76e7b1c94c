// The viewing model of the refinement: the picture read in linear light, the Gaussian
// viewing filter and the window kernel, the weights of CIELAB differences, the blurred
// target, and the blurred error of the screen kept at every pixel, computed afresh.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

#include "zvpack/colour.h"
#include "zvpack/refine_model.h"

namespace refine_internal {
namespace {

// The weights of differences of lightness, chroma and hue near a colour of CIELAB. With
// chroma and hue weighted, they are divided by CIEDE2000's S_C and S_H there (its rotation
// term, which matters only among saturated blues, is left out), and lightness counts the
// given times; plain CIELAB weighs all alike. docs/refine.md gives the measurements that
// chose them.
Metric difference_form(const RefineSettings& settings, const Rgb& lab) {
    // A Metric lists the upper triangle of a symmetric matrix over (L, a, b): LL, La, Lb, aa, ab,
    // bb. The plain form therefore has ones at aa and bb and nothing off the diagonal.
    const float lightness = settings.lightness_weight;
    if (settings.space == RefineSpace::cielab) return {lightness, 0, 0, 1, 0, 1};
    const float chroma = std::hypot(lab.g, lab.b);
    const float s_c = 1.0f + 0.045f * chroma;
    const float s_h = 1.0f + 0.015f * chroma;
    // At grey the hue has no direction and the division would be 0 / 0. Any direction serves
    // there, since both weights are then practically 1.
    const float cosine = chroma > 1e-6f ? lab.g / chroma : 1.0f;
    const float sine = chroma > 1e-6f ? lab.b / chroma : 0.0f;
    const float w_c = 1.0f / (s_c * s_c);
    const float w_h = 1.0f / (s_h * s_h);
    // The chroma weight acts along (cosine, sine) and the hue weight across it, turned back to the
    // a and b axes. At a = 40, b = 0 the divisors are 2.8 and 1.6, so aa gets about 0.128, bb
    // about 0.391 and ab 0.
    return {lightness,
            0,
            0,
            w_c * cosine * cosine + w_h * sine * sine,
            (w_c - w_h) * cosine * sine,
            w_c * sine * sine + w_h * cosine * cosine};
}

// The sRGB decoding curve, from a byte to 0..1. Values up to 10 (10 / 255 = 0.0392) take the
// straight part, 11 and up the power.
float linear_light(int value) {
    const double v = value / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Tap d of each kernel lies at index d + kMaxRadius, whatever the radius in use. The kernel and
// the window kernel are each divided by their own truncated sum, so that their taps add up to 1
// and a blur keeps a flat area's level.
void build_kernels(Model& model, float sigma) {
    double window_sum = 0;
    for (int d = -kWindowRadius; d <= kWindowRadius; ++d)
        window_sum += std::exp(-0.5 * d * d / (kWindowSigma * kWindowSigma));
    for (int d = -kWindowRadius; d <= kWindowRadius; ++d)
        model.window_kernel[d + kMaxRadius] =
            static_cast<float>(std::exp(-0.5 * d * d / (kWindowSigma * kWindowSigma)) / window_sum);
    // Three sigmas to each side, rounded up: a sigma of 1.2 asks for 4 pixels. The upper bound
    // keeps the taps inside the arrays and the reach inside the border that build_model leaves.
    model.radius = std::clamp(static_cast<int>(std::ceil(3.0f * sigma)), 1, kMaxRadius);
    double sum = 0;
    for (int d = -model.radius; d <= model.radius; ++d)
        sum += std::exp(-0.5 * d * d / (sigma * sigma));
    for (int d = -model.radius; d <= model.radius; ++d) {
        const double tap = std::exp(-0.5 * d * d / (sigma * sigma)) / sum;
        model.kernel[d + kMaxRadius] = static_cast<float>(tap);
        model.squared_kernel[d + kMaxRadius] = static_cast<float>(tap * tap);
    }
    // The overlap of the two-dimensional kernels of two pixels of one line, 'shift' apart: the
    // product of the taps summed along the line, times the sum of squared taps down the columns,
    // where they are not shifted. Beyond twice the radius the loop is empty and the overlap 0, as
    // for a shift of 3 at radius 1.
    float squares = 0;
    for (int d = -model.radius; d <= model.radius; ++d)
        squares += model.squared_kernel[d + kMaxRadius];
    for (int shift = 0; shift < kCellWidth; ++shift) {
        float along = 0;
        for (int d = -model.radius; d + shift <= model.radius; ++d)
            along += model.kernel[d + kMaxRadius] * model.kernel[d + shift + kMaxRadius];
        model.overlap[shift] = along * squares;
    }
}

bool allocate(Model& model) {
    const std::size_t n = model.pixels;
    model.target = zeroed<Rgb>(n);
    model.blurred_target = zeroed<Rgb>(n);
    model.target_lab = zeroed<Rgb>(n);
    model.form = zeroed<Metric>(n);
    model.share = zeroed<float>(n);
    model.error = zeroed<Rgb>(n);
    model.cost = zeroed<float>(n);
    model.weighted = zeroed<Rgb>(n);
    model.metric = zeroed<Metric>(n);
    model.self = zeroed<Metric>(n);
    model.inert = zeroed<std::uint8_t>(n);
    if (!(model.target && model.blurred_target && model.target_lab && model.form && model.share &&
          model.error && model.cost && model.weighted && model.metric && model.self && model.inert))
        return false;
    // Without the structure term its arrays are not allocated, so code that touches them has to
    // test structure_weight first.
    if (model.structure_weight <= 0) return true;
    std::unique_ptr<float[]>* const structure[] = {
        &model.lightness, &model.window_share, &model.picture_mean, &model.picture_variance,
        &model.mean,      &model.square,       &model.cross,        &model.similarity,
        &model.pull,      &model.window_weight};
    for (std::unique_ptr<float[]>* array : structure) {
        *array = zeroed<float>(n);
        if (!*array) return false;
    }
    return true;
}

void read_picture(Model& model, const RefinePicture& picture) {
    std::array<float, 256> light{};
    for (int v = 0; v < 256; ++v)
        light[static_cast<std::size_t>(v)] = linear_light(v);
    // Beside a picture with transparent pixels, the pixels of its blocks are transparent too.
    std::fill_n(model.inert.get(), model.pixels,
                picture.alpha != nullptr ? kTransparent : kBesidePicture);
    for (int y = 0; y < model.height; ++y) {
        for (int x = 0; x < model.width; ++x) {
            // The area starts on a cell boundary, so its first columns can lie left of the
            // picture. With cells of 8 pixels and a left margin of 13, area_left is 8 and x = 0
            // gives column -5, which keeps the mark filled in above.
            const int column = model.area_left + x - picture.placement.left_margin;
            if (column < 0 || column >= picture.width) continue;
            const std::size_t source =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                static_cast<std::size_t>(column);
            const auto i = static_cast<std::size_t>(at(model, x, y));
            // The target stays zero here, so the pixel adds nothing to its neighbours' blurred
            // target; blur_target makes up for the gap with the share.
            if (picture.alpha != nullptr && picture.alpha[source] < kOpaqueAlpha) {
                model.inert[i] = kTransparent;
                continue;
            }
            // The picture stores blue first, the palette red first; both end up as red, green,
            // blue through the same table, so they can be subtracted.
            const std::uint8_t* bgr = picture.image + 3 * source;
            model.target[i] = {light[bgr[2]], light[bgr[1]], light[bgr[0]]};
            model.inert[i] = kMovable;
        }
    }
    for (int c = 0; c < kPaletteEntries; ++c) {
        const auto entry = static_cast<std::size_t>(3 * c);
        model.linear[static_cast<std::size_t>(c)] = {light[(*picture.palette)[entry]],
                                                     light[(*picture.palette)[entry + 1]],
                                                     light[(*picture.palette)[entry + 2]]};
    }
    // Of palette entries with equal bytes only the lowest is offered, which spares the moves
    // trying the same colour twice. Entries below kFirstChosenColour are neither compared nor
    // marked.
    const PaletteTable& table = *picture.palette;
    for (int c = kFirstChosenColour; c < kPaletteEntries; ++c) {
        bool repeat = false;
        for (int lower = kFirstChosenColour; lower < c; ++lower)
            repeat = repeat || std::equal(&table[static_cast<std::size_t>(3 * c)],
                                          &table[static_cast<std::size_t>(3 * c + 3)],
                                          &table[static_cast<std::size_t>(3 * lower)]);
        model.offered[static_cast<std::size_t>(c)] = !repeat;
    }
}

// The blurred target, in linear light and in CIELAB, and the weights of the differences
// from it.
bool blur_target(Model& model, const RefineSettings& settings) {
    const auto presence = zeroed<float>(model.pixels);
    const auto float_scratch = zeroed<float>(model.pixels);
    const auto rgb_scratch = zeroed<Rgb>(model.pixels);
    if (!presence || !float_scratch || !rgb_scratch) return false;
    for (std::size_t i = 0; i < model.pixels; ++i)
        presence[i] = model.inert[i] == kMovable ? 1.0f : 0.0f;
    // The blurred presence is the part of the kernel that falls on movable pixels. Its inverse
    // scales the blurred target: with 0.7 of the kernel on the picture, a sum of 0.35 becomes 0.5
    // instead of darkening towards the edge. A movable pixel counts itself, so the divisor is not
    // 0.
    blur(model, model.kernel, model.radius, presence.get(), model.share.get(), float_scratch.get());
    blur(model, model.kernel, model.radius, model.target.get(), model.blurred_target.get(),
         rgb_scratch.get());
    for (std::size_t i = 0; i < model.pixels; ++i) {
        if (model.inert[i] != kMovable) {
            model.share[i] = 0;
            continue;
        }
        model.share[i] = 1.0f / model.share[i];
        Rgb& blurred = model.blurred_target[i];
        blurred = {blurred.r * model.share[i], blurred.g * model.share[i],
                   blurred.b * model.share[i]};
        model.target_lab[i] = cielab(blurred).value;
        // The weights are taken at the target's colour, not the screen's, so they stay fixed while
        // the moves change the screen.
        model.form[i] = difference_form(settings, model.target_lab[i]);
    }
    // This reads the lightness in target_lab and so has to follow the loop; presence is no longer
    // needed and serves as its work buffer.
    if (model.structure_weight > 0) picture_windows(model, presence.get(), float_scratch.get());
    return true;
}

}  // namespace

// False means that memory ran out; an empty area returns true before anything is allocated. The
// steps depend on each other: allocate reads structure_weight and pixels, and blur_target needs
// the kernels and the marks of read_picture.
bool build_model(Model& model, const RefinePicture& picture, const RefineSettings& settings) {
    const int left = picture.placement.left_margin;
    model.area_left = left / kCellWidth * kCellWidth;
    model.area_top = picture.placement.top_margin;
    // Rounded up to whole cells, as the left edge is rounded down: with cells of 8, a margin of 13
    // and a width of 20, the area runs from 8 to 40 unless kAreaWidth ends it sooner.
    const int right =
        std::min(kAreaWidth, (left + picture.width + kCellWidth - 1) / kCellWidth * kCellWidth);
    model.width = right - model.area_left;
    model.height = picture.packed_height;
    if (model.width <= 0 || model.height <= 0) return true;
    // A border of kMaxRadius on every side lets the kernel loops run past the area's edge without
    // bounds tests.
    model.stride = model.width + 2 * kMaxRadius;
    model.pixels = static_cast<std::size_t>(model.stride) *
                   static_cast<std::size_t>(model.height + 2 * kMaxRadius);
    build_kernels(model, std::clamp(settings.sigma, 0.3f, kMaxRefineSigma));
    model.structure_weight = std::max(settings.structure_weight, 0.0f);
    if (!allocate(model)) return false;
    read_picture(model, picture);
    return blur_target(model, settings);
}

// Rebuilds the error, costs, slopes and curvatures from the screen as it stands, replacing what
// change_error has kept up by additions, and returns the total error.
double start_error(Model& model, ScreenImage& screen, const Scratch& scratch) {
    Rgb* difference = scratch.difference.get();
    // Inert pixels are skipped below but read by the blur, so values left from an earlier use must
    // go.
    std::fill_n(difference, model.pixels, Rgb{});
    for (int y = 0; y < model.height; ++y) {
        for (int x0 = 0; x0 < model.width; x0 += kCellWidth) {
            const CellLine line = cell_line(screen, model, x0, y);
            for (int k = 0; k < kCellWidth; ++k) {
                const auto i = static_cast<std::size_t>(at(model, x0 + k, y));
                if (model.inert[i] != kMovable) continue;
                difference[i] =
                    model.linear[static_cast<std::size_t>(shown_colour(line, k))] - model.target[i];
            }
        }
    }
    // The blur is linear, which is why a move can later add its own spread change to this error
    // instead of blurring again.
    blur(model, model.kernel, model.radius, difference, model.error.get(), scratch.rgb.get());
    double total = 0;
    for (std::size_t i = 0; i < model.pixels; ++i) {
        if (model.inert[i] != kMovable) {
            model.cost[i] = 0;
            model.weighted[i] = {};
            model.metric[i] = {};
            continue;
        }
        float* lightness = model.structure_weight > 0 ? &model.lightness[i] : nullptr;
        model.cost[i] =
            pixel_cost(model, i, model.error[i], &model.weighted[i], &model.metric[i], lightness);
        total += static_cast<double>(model.cost[i]);
    }
    // Changing one pixel alone reaches each neighbour through one tap, and the tap enters the
    // squared error squared. The metrics blurred with the squared taps thus give the curvature
    // that the estimates use; the loop above must have filled them.
    blur(model, model.squared_kernel, model.radius, model.metric.get(), model.self.get(),
         scratch.metric.get());
    if (model.structure_weight <= 0) return total;
    // Needs the lightness that the loop above stored at each pixel, and fills the pull.
    total += structure_error(model, scratch);
    // The slopes take the structure term's pull, known now.
    for (std::size_t i = 0; i < model.pixels; ++i)
        if (model.inert[i] == kMovable)
            (void)pixel_cost(model, i, model.error[i], &model.weighted[i]);
    return total;
}

}  // namespace refine_internal
