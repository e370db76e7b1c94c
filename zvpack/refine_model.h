#pragma once

// What the files of the refinement share: the constants of the viewing filter and the
// windows, the colour arithmetic, the record of the model with its buffers, CIELAB and the
// error at a pixel, the blur, the cell lines of the screen, the changes a move spreads, and
// the functions each file gives the others.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "common/palettes.h"
#include "common/screen_image.h"
#include "zvpack/refine.h"

namespace refine_internal {

constexpr int kMaxRadius = 5;  // the Gaussian is cut 3 sigma out
constexpr int kCellWidth = 8;
// The structure term: the SSIM of the blurred lightness over Gaussian windows of sigma 1.5,
// cut 3.5 sigma out, with SSIM's constants for lightness (0 to 100), as bench/quality.py
// measures it.
constexpr int kWindowRadius = 5;
constexpr double kWindowSigma = 1.5;
constexpr float kSimilarityC1 = 1.0f;
constexpr float kSimilarityC2 = 9.0f;

enum Inertness : std::uint8_t { kMovable = 0, kBesidePicture = 1, kTransparent = 2 };

struct Rgb {
    float r = 0, g = 0, b = 0;
};
// A symmetric 3x3 matrix.
struct Metric {
    float rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;
};

inline Rgb operator-(Rgb a, Rgb b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}
inline float dot(Rgb a, Rgb b) {
    return a.r * b.r + a.g * b.g + a.b * b.b;
}
inline Rgb apply(const Metric& m, Rgb v) {
    return {m.rr * v.r + m.rg * v.g + m.rb * v.b, m.rg * v.r + m.gg * v.g + m.gb * v.b,
            m.rb * v.r + m.gb * v.g + m.bb * v.b};
}
inline float quadratic(const Metric& m, Rgb v) {
    return dot(v, apply(m, v));
}
inline void add_scaled(float& sum, float value, float weight) {
    sum += weight * value;
}
inline void add_scaled(Rgb& sum, const Rgb& value, float weight) {
    sum.r += weight * value.r;
    sum.g += weight * value.g;
    sum.b += weight * value.b;
}
inline void add_scaled(Metric& sum, const Metric& value, float weight) {
    sum.rr += weight * value.rr;
    sum.rg += weight * value.rg;
    sum.rb += weight * value.rb;
    sum.gg += weight * value.gg;
    sum.gb += weight * value.gb;
    sum.bb += weight * value.bb;
}

template <typename T>
std::unique_ptr<T[]> zeroed(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

using Kernel = std::array<float, 2 * kMaxRadius + 1>;  // tap d at d + kMaxRadius
static_assert(kWindowRadius <= kMaxRadius);

// Everything is held for the region of whole cell lines that the picture covers, with a
// margin of kMaxRadius pixels all round in which the blurred error spreads. Blurs are taken
// over the movable pixels alone and divided by the share of the kernel that lies on them, so
// that the picture's edges and transparent holes count as neither dark nor bright.
struct Model {
    int area_left = 0;  // area position of region pixel (0, 0)
    int area_top = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::size_t pixels = 0;  // with the margin
    int radius = 0;
    Kernel kernel{};                          // the Gaussian, summing to 1
    Kernel squared_kernel{};                  // its squares
    std::array<float, kCellWidth> overlap{};  // of two kernels d pixels apart along a line
    std::array<Rgb, kPaletteEntries> linear{};
    // Entries 1..15 that repeat no lower one: a short palette repeats entry 1 after its
    // colours, and those repeats are shown otherwise where the file is read.
    std::array<bool, kPaletteEntries> offered{};
    std::unique_ptr<Rgb[]> target;          // the picture in linear light
    std::unique_ptr<Rgb[]> blurred_target;  // in linear light
    std::unique_ptr<Rgb[]> target_lab;      // the blurred target in CIELAB
    std::unique_ptr<Metric[]> form;         // the error's weights of CIELAB differences
    std::unique_ptr<float[]> share;         // 1 / the kernel's share; 0 where inert
    std::unique_ptr<Rgb[]> error;           // the kernel over screen less picture
    std::unique_ptr<float[]> cost;          // the error at each pixel
    // Half the slope of cost against error, and (for the estimates of a pass) its
    // curvature, which self holds under the squared kernel.
    std::unique_ptr<Rgb[]> weighted;
    std::unique_ptr<Metric[]> metric;
    std::unique_ptr<Metric[]> self;
    std::unique_ptr<std::uint8_t[]> inert;
    // The structure term, with its weight: windows are centred on movable pixels and take
    // the movable pixels alone. At each pixel, the blurred screen's lightness; at each
    // window, 1 / the window kernel's share, the picture's mean and variance of lightness,
    // the screen's moments (mean, mean square, mean product with the picture) and their
    // similarity; at each pixel, the slope of the term against the lightness there (for the
    // estimates of a pass).
    float structure_weight = 0;
    Kernel window_kernel{};
    std::unique_ptr<float[]> lightness;
    std::unique_ptr<float[]> window_share;
    std::unique_ptr<float[]> picture_mean;
    std::unique_ptr<float[]> picture_variance;
    std::unique_ptr<float[]> mean;
    std::unique_ptr<float[]> square;
    std::unique_ptr<float[]> cross;
    std::unique_ptr<float[]> similarity;
    std::unique_ptr<float[]> pull;
    std::unique_ptr<float[]> window_weight;
};

inline int at(const Model& model, int x, int y) {
    return (y + kMaxRadius) * model.stride + x + kMaxRadius;
}

// --- CIELAB --------------------------------------------------------------------------------

constexpr float kRgbToXyz[3][3] = {{0.4124564f, 0.3575761f, 0.1804375f},
                                   {0.2126729f, 0.7151522f, 0.0721750f},
                                   {0.0193339f, 0.1191920f, 0.9503041f}};
constexpr float kWhite[3] = {0.95047f, 1.0f, 1.08883f};
constexpr float kCubeRootKnee = 216.0f / 24389.0f;
constexpr float kKneeSlope = 24389.0f / 27.0f / 116.0f;

// A colour of linear light in CIELAB, with the slopes of the three cube roots taken.
struct Lab {
    Rgb value;  // L, a, b
    float slope[3];
};

inline Lab cielab(const Rgb& colour) {
    Lab lab{};
    float root[3];
    for (int i = 0; i < 3; ++i) {
        const float t =
            (kRgbToXyz[i][0] * colour.r + kRgbToXyz[i][1] * colour.g + kRgbToXyz[i][2] * colour.b) /
            kWhite[i];
        if (t > kCubeRootKnee) {
            root[i] = std::cbrt(t);
            lab.slope[i] = 1.0f / (3.0f * root[i] * root[i]) / kWhite[i];
        } else {
            root[i] = kKneeSlope * t + 16.0f / 116.0f;
            lab.slope[i] = kKneeSlope / kWhite[i];
        }
    }
    lab.value = {116.0f * root[1] - 16.0f, 500.0f * (root[0] - root[1]),
                 200.0f * (root[1] - root[2])};
    return lab;
}

// The transpose of CIELAB's derivative at lab applied to a difference of CIELAB.
inline Rgb derivative_transposed(const Lab& lab, const Rgb& difference) {
    const float x = 500.0f * difference.g * lab.slope[0];
    const float y =
        (116.0f * difference.r - 500.0f * difference.g + 200.0f * difference.b) * lab.slope[1];
    const float z = -200.0f * difference.b * lab.slope[2];
    return {kRgbToXyz[0][0] * x + kRgbToXyz[1][0] * y + kRgbToXyz[2][0] * z,
            kRgbToXyz[0][1] * x + kRgbToXyz[1][1] * y + kRgbToXyz[2][1] * z,
            kRgbToXyz[0][2] * x + kRgbToXyz[1][2] * y + kRgbToXyz[2][2] * z};
}

// The derivative's columns: what a unit of red, green and blue light does in CIELAB.
inline Metric curvature(const Lab& lab, const Metric& form) {
    Rgb columns[3];
    for (int c = 0; c < 3; ++c) {
        const float x = kRgbToXyz[0][c] * lab.slope[0];
        const float y = kRgbToXyz[1][c] * lab.slope[1];
        const float z = kRgbToXyz[2][c] * lab.slope[2];
        columns[c] = {116.0f * y, 500.0f * (x - y), 200.0f * (y - z)};
    }
    auto entry = [&](int p, int q) { return dot(columns[p], apply(form, columns[q])); };
    return {entry(0, 0), entry(0, 1), entry(0, 2), entry(1, 1), entry(1, 2), entry(2, 2)};
}

// --- the blur ------------------------------------------------------------------------------

// out = kernel x kernel over in, for the whole region with its margin; beyond the margin
// counts as 0.
template <typename T>
void blur(const Model& model, const Kernel& kernel, int r, const T* in, T* out, T* scratch) {
    const int columns = model.stride;
    const int lines = model.height + 2 * kMaxRadius;
    for (int y = 0; y < lines; ++y) {
        const T* row = in + static_cast<std::ptrdiff_t>(y) * columns;
        T* line = scratch + static_cast<std::ptrdiff_t>(y) * columns;
        for (int x = 0; x < columns; ++x) {
            T sum{};
            for (int d = std::max(-r, -x); d <= std::min(r, columns - 1 - x); ++d)
                add_scaled(sum, row[x + d], kernel[d + kMaxRadius]);
            line[x] = sum;
        }
    }
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < columns; ++x) {
            T sum{};
            for (int d = std::max(-r, -y); d <= std::min(r, lines - 1 - y); ++d)
                add_scaled(sum, scratch[static_cast<std::ptrdiff_t>(y + d) * columns + x],
                           kernel[d + kMaxRadius]);
            out[static_cast<std::ptrdiff_t>(y) * columns + x] = sum;
        }
    }
}

// --- the screen ----------------------------------------------------------------------------

struct CellLine {
    std::uint8_t* colour;
    std::uint8_t* pattern;
};

inline CellLine cell_line(ScreenImage& screen, const Model& model, int x0, int y) {
    const int offset = cell_line_offset(model.area_left + x0, model.area_top + y);
    return {&screen[static_cast<std::size_t>(offset)],
            &screen[static_cast<std::size_t>(offset + kPlaneBytes)]};
}

inline bool pixel_set(std::uint8_t pattern, int k) {
    return ((pattern >> (kCellWidth - 1 - k)) & 1) != 0;
}

inline int shown_colour(CellLine line, int k) {
    return pixel_set(*line.pattern, k) ? *line.colour >> 4 : *line.colour & 15;
}

// The error at movable pixel i for its blurred difference there; with the slope (the
// structure term's pull included) and the blurred screen's lightness, when asked.
inline float pixel_cost(const Model& model, std::size_t i, const Rgb& error,
                        Rgb* weighted = nullptr, Metric* metric = nullptr,
                        float* lightness = nullptr) {
    const float share = model.share[i];
    const Rgb& blurred = model.blurred_target[i];
    const Lab lab = cielab(
        {blurred.r + share * error.r, blurred.g + share * error.g, blurred.b + share * error.b});
    const Rgb difference = lab.value - model.target_lab[i];
    const Rgb weighed = apply(model.form[i], difference);
    if (lightness != nullptr) *lightness = lab.value.r;
    if (weighted != nullptr) {
        Rgb half_slope = weighed;
        if (model.structure_weight > 0) half_slope.r += 0.5f * model.pull[i];
        const Rgb slope = derivative_transposed(lab, half_slope);
        *weighted = {share * slope.r, share * slope.g, share * slope.b};
    }
    if (metric != nullptr) {
        const Metric m = curvature(lab, model.form[i]);
        const float s = share * share;
        *metric = {s * m.rr, s * m.rg, s * m.rb, s * m.gg, s * m.gb, s * m.bb};
    }
    return dot(difference, weighed);
}

// The buffers in which the error of the screen is computed afresh.
struct Scratch {
    std::unique_ptr<Rgb[]> difference;
    std::unique_ptr<Rgb[]> rgb;
    std::unique_ptr<Metric[]> metric;
    std::unique_ptr<float[]> values;  // with the structure term only
    std::unique_ptr<float[]> more;
    std::unique_ptr<float[]> blurred;
};

// Changes of the eight pixels of a cell line, spread along the line by the kernel: the
// columns first to end (x0 - radius + j at j) are touched.
constexpr int kSpreadColumns = kCellWidth + 2 * kMaxRadius;
using LineChange = std::array<Rgb, kCellWidth>;
struct Spread {
    std::array<Rgb, kSpreadColumns> columns{};
    int first = 0;
    int end = 0;
};

// The changes of the screen's lightness around a changed cell line, pixel (x0 - radius + j,
// y + row - radius) at [row][j], as the three moments the windows take of it.
constexpr int kChangeRows = 2 * kMaxRadius + 1;
struct LightnessChange {
    std::array<std::array<float, kSpreadColumns>, kChangeRows> level{};
    std::array<std::array<float, kSpreadColumns>, kChangeRows> square{};
    std::array<std::array<float, kSpreadColumns>, kChangeRows> cross{};
};

// The viewing model (refine_view.cpp).
bool build_model(Model& model, const RefinePicture& picture, const RefineSettings& settings);
// The blurred error of the screen as it stands, computed afresh, with the estimates' slopes
// and curvatures for the pass to come; returns the total error.
double start_error(Model& model, ScreenImage& screen, const Scratch& scratch);

// The structure term (refine_structure.cpp).
void picture_windows(Model& model, float* values, float* scratch);
double structure_error(Model& model, const Scratch& scratch);
template <bool Apply>
float structure_change(Model& model, int x0, int y, const Spread& spread,
                       const LightnessChange& change);

// The moves (refine_moves.cpp).
void refine_cell_line(Model& model, ScreenImage& screen, int x0, int y);

}  // namespace refine_internal
