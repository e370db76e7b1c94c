// The structure term of the refinement: the SSIM of the blurred lightness over windows,
// weighed in dark windows, computed afresh for the screen as it stands with its slopes, and
// its exact change when a move changes the lightness around a cell line.
#include <algorithm>
#include <array>
#include <cstddef>

#include "zvpack/refine_model.h"

namespace refine_internal {
namespace {

// The term weighs a window fully where the picture's mean lightness there is 0, less as it
// rises, and not at all from this lightness up: the palettes' dark tones are few, and the
// colour difference alone gives up the structure of dark areas (docs/refine.md).
constexpr float kDarkWindows = 30.0f;

float window_cost(const Model& model, std::size_t w, float similarity) {
    return model.window_weight[w] * (1.0f - similarity);
}

// Blurs a value given at the movable pixels over the windows: out = the window kernel over
// it, divided by the kernel's share (0 at windows that are not centred on movable pixels).
void window_blur(const Model& model, const float* in, float* out, float* scratch) {
    blur(model, model.window_kernel, kWindowRadius, in, out, scratch);
    for (std::size_t i = 0; i < model.pixels; ++i)
        out[i] *= model.window_share[i];
}

// SSIM of one window, from the picture's mean and variance and the screen's moments.
struct WindowMoments {
    float picture_mean;
    float picture_variance;
    float mean;
    float square;
    float cross;
};

float window_similarity(const WindowMoments& m) {
    const float variance = m.square - m.mean * m.mean;
    const float covariance = m.cross - m.picture_mean * m.mean;
    return (2 * m.picture_mean * m.mean + kSimilarityC1) * (2 * covariance + kSimilarityC2) /
           ((m.picture_mean * m.picture_mean + m.mean * m.mean + kSimilarityC1) *
            (m.picture_variance + variance + kSimilarityC2));
}

// The slopes of a window's SSIM against the screen's mean, mean square and mean product.
std::array<float, 3> similarity_slopes(const WindowMoments& m) {
    const float mx = m.picture_mean;
    const float my = m.mean;
    const float n1 = 2 * mx * my + kSimilarityC1;
    const float d1 = mx * mx + my * my + kSimilarityC1;
    const float n2 = 2 * (m.cross - mx * my) + kSimilarityC2;
    const float d2 = m.picture_variance + m.square - my * my + kSimilarityC2;
    const float l = n1 / d1;
    const float cs = n2 / d2;
    const float dl_dmean = (2 * mx * d1 - 2 * my * n1) / (d1 * d1);
    const float dcs_dmean = (2 * my * n2 - 2 * mx * d2) / (d2 * d2);
    return {dl_dmean * cs + l * dcs_dmean, -l * n2 / (d2 * d2), 2 * l / d2};
}

WindowMoments moments_at(const Model& model, std::size_t w) {
    return {model.picture_mean[w], model.picture_variance[w], model.mean[w], model.square[w],
            model.cross[w]};
}

}  // namespace

// The window kernel's shares and the picture's mean and variance of lightness in each window.
void picture_windows(Model& model, float* values, float* scratch) {
    for (std::size_t i = 0; i < model.pixels; ++i)
        values[i] = model.inert[i] == kMovable ? 1.0f : 0.0f;
    blur(model, model.window_kernel, kWindowRadius, values, model.window_share.get(), scratch);
    for (std::size_t i = 0; i < model.pixels; ++i)
        model.window_share[i] = model.inert[i] == kMovable ? 1.0f / model.window_share[i] : 0.0f;
    for (std::size_t i = 0; i < model.pixels; ++i)
        values[i] = model.inert[i] == kMovable ? model.target_lab[i].r : 0.0f;
    window_blur(model, values, model.picture_mean.get(), scratch);
    for (std::size_t i = 0; i < model.pixels; ++i)
        values[i] *= values[i];
    window_blur(model, values, model.picture_variance.get(), scratch);
    for (std::size_t i = 0; i < model.pixels; ++i)
        model.picture_variance[i] -= model.picture_mean[i] * model.picture_mean[i];
    for (std::size_t i = 0; i < model.pixels; ++i)
        model.window_weight[i] =
            model.inert[i] != kMovable
                ? 0.0f
                : model.structure_weight *
                      std::max(1.0f - model.picture_mean[i] / kDarkWindows, 0.0f);
}

// The structure term of the screen as it stands, computed afresh from the lightness at each
// pixel, with its slopes for the estimates of the pass to come.
double structure_error(Model& model, const Scratch& scratch) {
    float* values = scratch.values.get();
    float* more = scratch.more.get();
    const std::size_t n = model.pixels;
    const auto movable = [&](std::size_t i) { return model.inert[i] == kMovable; };
    for (std::size_t i = 0; i < n; ++i)
        values[i] = movable(i) ? model.lightness[i] : 0.0f;
    window_blur(model, values, model.mean.get(), more);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = movable(i) ? model.lightness[i] * model.lightness[i] : 0.0f;
    window_blur(model, values, model.square.get(), more);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = movable(i) ? model.lightness[i] * model.target_lab[i].r : 0.0f;
    window_blur(model, values, model.cross.get(), more);
    double total = 0;
    for (std::size_t w = 0; w < n; ++w)
        model.similarity[w] = movable(w) ? window_similarity(moments_at(model, w)) : 0.0f;
    for (std::size_t w = 0; w < n; ++w)
        if (movable(w)) total += static_cast<double>(window_cost(model, w, model.similarity[w]));
    // The slope at pixel q: the window kernel over the windows' slopes, each weighted by its
    // share, taken against the moments' own slopes at q (1, 2 L and the picture's L).
    std::fill_n(model.pull.get(), n, 0.0f);
    for (int moment = 0; moment < 3; ++moment) {
        for (std::size_t w = 0; w < n; ++w) {
            values[w] = model.window_weight[w] > 0
                            ? model.window_weight[w] * model.window_share[w] *
                                  similarity_slopes(moments_at(model, w))[moment]
                            : 0.0f;
        }
        float* blurred = scratch.blurred.get();
        blur(model, model.window_kernel, kWindowRadius, values, blurred, more);
        for (std::size_t q = 0; q < n; ++q) {
            if (!movable(q)) continue;
            const float factor = moment == 0   ? 1.0f
                                 : moment == 1 ? 2 * model.lightness[q]
                                               : model.target_lab[q].r;
            model.pull[q] -= factor * blurred[q];
        }
    }
    return total;
}

// The change of the structure term when the lightness changes so around the cell line at
// (x0, y), exact; with apply, the windows take it.
constexpr int kWindowColumns = kSpreadColumns + 2 * kWindowRadius;
template <bool Apply>
float structure_change(Model& model, int x0, int y, const Spread& spread,
                       const LightnessChange& change) {
    const int r = model.radius;
    const int left = std::max(0, x0 - r + spread.first - kWindowRadius);
    const int right = std::min(model.width, x0 - r + spread.end + kWindowRadius);
    const int top = std::max(0, y - r - kWindowRadius);
    const int bottom = std::min(model.height, y + r + kWindowRadius + 1);
    bool weighed = false;
    for (int wy = top; wy < bottom && !weighed; ++wy)
        for (int wx = left; wx < right && !weighed; ++wx)
            weighed = model.window_weight[static_cast<std::size_t>(at(model, wx, wy))] > 0;
    if (!weighed) return 0;
    // Along the lines first: moment m of row 'row' at window column left + c.
    std::array<std::array<std::array<float, kWindowColumns>, kChangeRows>, 3> along{};
    const std::array<const std::array<std::array<float, kSpreadColumns>, kChangeRows>*, 3> moments =
        {&change.level, &change.square, &change.cross};
    for (int row = 0; row <= 2 * r; ++row) {
        for (int wx = left; wx < right; ++wx) {
            const int first = std::max(spread.first, wx - kWindowRadius - x0 + r);
            const int end = std::min(spread.end, wx + kWindowRadius + 1 - x0 + r);
            for (int m = 0; m < 3; ++m) {
                float sum = 0;
                for (int j = first; j < end; ++j)
                    sum += model.window_kernel[x0 - r + j - wx + kMaxRadius] *
                           (*moments[static_cast<std::size_t>(m)])[static_cast<std::size_t>(row)]
                                                                  [static_cast<std::size_t>(j)];
                along[static_cast<std::size_t>(m)][static_cast<std::size_t>(row)]
                     [static_cast<std::size_t>(wx - left)] = sum;
            }
        }
    }
    float gain = 0;
    for (int wy = top; wy < bottom; ++wy) {
        const int first_row = std::max(0, wy - kWindowRadius - y + r);
        const int end_row = std::min(2 * r + 1, wy + kWindowRadius + 1 - y + r);
        for (int wx = left; wx < right; ++wx) {
            const auto w = static_cast<std::size_t>(at(model, wx, wy));
            if (model.window_weight[w] <= 0) continue;
            std::array<float, 3> sums{};
            for (int row = first_row; row < end_row; ++row) {
                const float tap = model.window_kernel[y - r + row - wy + kMaxRadius];
                for (std::size_t m = 0; m < 3; ++m)
                    sums[m] += tap * along[m][static_cast<std::size_t>(row)]
                                          [static_cast<std::size_t>(wx - left)];
            }
            const float share = model.window_share[w];
            WindowMoments moments_now = moments_at(model, w);
            moments_now.mean += share * sums[0];
            moments_now.square += share * sums[1];
            moments_now.cross += share * sums[2];
            const float similarity = window_similarity(moments_now);
            gain += window_cost(model, w, similarity) - window_cost(model, w, model.similarity[w]);
            if (Apply) {
                model.mean[w] = moments_now.mean;
                model.square[w] = moments_now.square;
                model.cross[w] = moments_now.cross;
                model.similarity[w] = similarity;
            }
        }
    }
    return gain;
}

template float structure_change<false>(Model&, int, int, const Spread&, const LightnessChange&);
template float structure_change<true>(Model&, int, int, const Spread&, const LightnessChange&);

}  // namespace refine_internal
