// Direct binary search over the cell lines of a packed screen (see refine.h): the model of
// viewing, the blurred error and the structure term of dark areas kept up to date move by
// move, and the passes over tiles of cell lines that threads take in a fixed order of phases.
#include "zvpack/refine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "zvpack/colour.h"
#include "zvpack/machine.h"

namespace {

constexpr int kMaxRadius = 5;  // the Gaussian is cut 3 sigma out
constexpr int kCellWidth = 8;
// The structure term: the SSIM of the blurred lightness over Gaussian windows of sigma 1.5,
// cut 3.5 sigma out, with SSIM's constants for lightness (0 to 100), as bench/quality.py
// measures it.
constexpr int kWindowRadius = 5;
constexpr double kWindowSigma = 1.5;
constexpr float kSimilarityC1 = 1.0f;
constexpr float kSimilarityC2 = 9.0f;
// The term weighs a window fully where the picture's mean lightness there is 0, less as it
// rises, and not at all from this lightness up: the palettes' dark tones are few, and the
// colour difference alone gives up the structure of dark areas (docs/refine.md).
constexpr float kDarkWindows = 30.0f;
// A move changes the screen's lightness up to kMaxRadius pixels out and the windows' moments
// up to kReach.
constexpr int kReach = kMaxRadius + kWindowRadius;
// Tiles of cell lines: each is refined by one thread. The tiles of one phase lie a whole
// tile apart, so no move in one reads or writes what a move in another changes, and the
// result does not depend on which thread takes which tile.
constexpr int kTileColumns = 32;
constexpr int kTileLines = 20;
static_assert(kTileColumns >= 2 * kReach && kTileLines >= 2 * kReach);
static_assert(kTileColumns % kCellWidth == 0);
constexpr int kPhases = 4;
// A move is kept when it lowers the error by more than this (in squared units of the colour
// space, about CIELAB's): far above the rounding of the float sums it is computed with, so
// that a kept move lowers the error computed afresh too.
constexpr float kLeastGain = 1e-3f;
// The pairs of a cell line that the quick estimate ranks best and that are tried out
// (docs/refine.md has the measurements of 4, 8 and 16).
constexpr int kPairsTried = 8;
constexpr int kPatternSweeps = 2;

enum Inertness : std::uint8_t { kMovable = 0, kBesidePicture = 1, kTransparent = 2 };

struct Rgb {
    float r = 0, g = 0, b = 0;
};
// A symmetric 3x3 matrix.
struct Metric {
    float rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;
};

Rgb operator-(Rgb a, Rgb b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}
float dot(Rgb a, Rgb b) {
    return a.r * b.r + a.g * b.g + a.b * b.b;
}
Rgb apply(const Metric& m, Rgb v) {
    return {m.rr * v.r + m.rg * v.g + m.rb * v.b, m.rg * v.r + m.gg * v.g + m.gb * v.b,
            m.rb * v.r + m.gb * v.g + m.bb * v.b};
}
float quadratic(const Metric& m, Rgb v) {
    return dot(v, apply(m, v));
}
void add_scaled(float& sum, float value, float weight) {
    sum += weight * value;
}
void add_scaled(Rgb& sum, const Rgb& value, float weight) {
    sum.r += weight * value.r;
    sum.g += weight * value.g;
    sum.b += weight * value.b;
}
void add_scaled(Metric& sum, const Metric& value, float weight) {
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

float window_cost(const Model& model, std::size_t w, float similarity) {
    return model.window_weight[w] * (1.0f - similarity);
}

int at(const Model& model, int x, int y) {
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

Lab cielab(const Rgb& colour) {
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
Rgb derivative_transposed(const Lab& lab, const Rgb& difference) {
    const float x = 500.0f * difference.g * lab.slope[0];
    const float y =
        (116.0f * difference.r - 500.0f * difference.g + 200.0f * difference.b) * lab.slope[1];
    const float z = -200.0f * difference.b * lab.slope[2];
    return {kRgbToXyz[0][0] * x + kRgbToXyz[1][0] * y + kRgbToXyz[2][0] * z,
            kRgbToXyz[0][1] * x + kRgbToXyz[1][1] * y + kRgbToXyz[2][1] * z,
            kRgbToXyz[0][2] * x + kRgbToXyz[1][2] * y + kRgbToXyz[2][2] * z};
}

// The derivative's columns: what a unit of red, green and blue light does in CIELAB.
Metric curvature(const Lab& lab, const Metric& form) {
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

// The weights of differences of lightness, chroma and hue near a colour of CIELAB. With
// chroma and hue weighted, they are divided by CIEDE2000's S_C and S_H there (its rotation
// term, which matters only among saturated blues, is left out), and lightness counts the
// given times; plain CIELAB weighs all alike. docs/refine.md gives the measurements that
// chose them.
Metric difference_form(const RefineSettings& settings, const Rgb& lab) {
    const float lightness = settings.lightness_weight;
    if (settings.space == RefineSpace::cielab) return {lightness, 0, 0, 1, 0, 1};
    const float chroma = std::hypot(lab.g, lab.b);
    const float s_c = 1.0f + 0.045f * chroma;
    const float s_h = 1.0f + 0.015f * chroma;
    const float cosine = chroma > 1e-6f ? lab.g / chroma : 1.0f;
    const float sine = chroma > 1e-6f ? lab.b / chroma : 0.0f;
    const float w_c = 1.0f / (s_c * s_c);
    const float w_h = 1.0f / (s_h * s_h);
    return {lightness,
            0,
            0,
            w_c * cosine * cosine + w_h * sine * sine,
            (w_c - w_h) * cosine * sine,
            w_c * sine * sine + w_h * cosine * cosine};
}

float linear_light(int value) {
    const double v = value / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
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

void build_kernels(Model& model, float sigma) {
    double window_sum = 0;
    for (int d = -kWindowRadius; d <= kWindowRadius; ++d)
        window_sum += std::exp(-0.5 * d * d / (kWindowSigma * kWindowSigma));
    for (int d = -kWindowRadius; d <= kWindowRadius; ++d)
        model.window_kernel[d + kMaxRadius] =
            static_cast<float>(std::exp(-0.5 * d * d / (kWindowSigma * kWindowSigma)) / window_sum);
    model.radius = std::clamp(static_cast<int>(std::ceil(3.0f * sigma)), 1, kMaxRadius);
    double sum = 0;
    for (int d = -model.radius; d <= model.radius; ++d)
        sum += std::exp(-0.5 * d * d / (sigma * sigma));
    for (int d = -model.radius; d <= model.radius; ++d) {
        const double tap = std::exp(-0.5 * d * d / (sigma * sigma)) / sum;
        model.kernel[d + kMaxRadius] = static_cast<float>(tap);
        model.squared_kernel[d + kMaxRadius] = static_cast<float>(tap * tap);
    }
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

// --- the screen ----------------------------------------------------------------------------

struct CellLine {
    std::uint8_t* colour;
    std::uint8_t* pattern;
};

CellLine cell_line(ScreenImage& screen, const Model& model, int x0, int y) {
    const int offset = cell_line_offset(model.area_left + x0, model.area_top + y);
    return {&screen[static_cast<std::size_t>(offset)],
            &screen[static_cast<std::size_t>(offset + kPlaneBytes)]};
}

bool pixel_set(std::uint8_t pattern, int k) {
    return ((pattern >> (kCellWidth - 1 - k)) & 1) != 0;
}

int shown_colour(CellLine line, int k) {
    return pixel_set(*line.pattern, k) ? *line.colour >> 4 : *line.colour & 15;
}

// --- building the model --------------------------------------------------------------------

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
            const int column = model.area_left + x - picture.placement.left_margin;
            if (column < 0 || column >= picture.width) continue;
            const std::size_t source =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                static_cast<std::size_t>(column);
            const auto i = static_cast<std::size_t>(at(model, x, y));
            if (picture.alpha != nullptr && picture.alpha[source] < kOpaqueAlpha) {
                model.inert[i] = kTransparent;
                continue;
            }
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

// Blurs a value given at the movable pixels over the windows: out = the window kernel over
// it, divided by the kernel's share (0 at windows that are not centred on movable pixels).
void window_blur(const Model& model, const float* in, float* out, float* scratch) {
    blur(model, model.window_kernel, kWindowRadius, in, out, scratch);
    for (std::size_t i = 0; i < model.pixels; ++i)
        out[i] *= model.window_share[i];
}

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

// The blurred target, in linear light and in CIELAB, and the weights of the differences
// from it.
bool blur_target(Model& model, const RefineSettings& settings) {
    const auto presence = zeroed<float>(model.pixels);
    const auto float_scratch = zeroed<float>(model.pixels);
    const auto rgb_scratch = zeroed<Rgb>(model.pixels);
    if (!presence || !float_scratch || !rgb_scratch) return false;
    for (std::size_t i = 0; i < model.pixels; ++i)
        presence[i] = model.inert[i] == kMovable ? 1.0f : 0.0f;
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
        model.form[i] = difference_form(settings, model.target_lab[i]);
    }
    if (model.structure_weight > 0) picture_windows(model, presence.get(), float_scratch.get());
    return true;
}

// The error at movable pixel i for its blurred difference there; with the slope (the
// structure term's pull included) and the blurred screen's lightness, when asked.
float pixel_cost(const Model& model, std::size_t i, const Rgb& error, Rgb* weighted = nullptr,
                 Metric* metric = nullptr, float* lightness = nullptr) {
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

// The blurred error of the screen as it stands, computed afresh, with the estimates' slopes
// and curvatures for the pass to come; returns the total error.
struct Scratch {
    std::unique_ptr<Rgb[]> difference;
    std::unique_ptr<Rgb[]> rgb;
    std::unique_ptr<Metric[]> metric;
    std::unique_ptr<float[]> values;  // with the structure term only
    std::unique_ptr<float[]> more;
    std::unique_ptr<float[]> blurred;
};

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

double start_error(Model& model, ScreenImage& screen, const Scratch& scratch) {
    Rgb* difference = scratch.difference.get();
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
    blur(model, model.squared_kernel, model.radius, model.metric.get(), model.self.get(),
         scratch.metric.get());
    if (model.structure_weight <= 0) return total;
    total += structure_error(model, scratch);
    // The slopes take the structure term's pull, known now.
    for (std::size_t i = 0; i < model.pixels; ++i)
        if (model.inert[i] == kMovable)
            (void)pixel_cost(model, i, model.error[i], &model.weighted[i]);
    return total;
}

// --- moves ---------------------------------------------------------------------------------

// The kernel over the weighted error around pixel i: half the first-order rise of the error
// per unit of change there.
Rgb gradient(const Model& model, int i) {
    const int r = model.radius;
    Rgb sum;
    for (int dy = -r; dy <= r; ++dy) {
        const Rgb* row = &model.weighted[static_cast<std::size_t>(i + dy * model.stride)];
        Rgb along;
        for (int dx = -r; dx <= r; ++dx)
            add_scaled(along, row[dx], model.kernel[dx + kMaxRadius]);
        add_scaled(sum, along, model.kernel[dy + kMaxRadius]);
    }
    return sum;
}

// Changes of the eight pixels of a cell line, spread along the line by the kernel: the
// columns first to end (x0 - radius + j at j) are touched.
constexpr int kSpreadColumns = kCellWidth + 2 * kMaxRadius;
using LineChange = std::array<Rgb, kCellWidth>;
struct Spread {
    std::array<Rgb, kSpreadColumns> columns{};
    int first = 0;
    int end = 0;
};

Spread spread_along(const Model& model, const LineChange& change, int first_pixel, int end_pixel) {
    Spread spread;
    const int r = model.radius;
    for (int k = first_pixel; k < end_pixel; ++k)
        for (int d = -r; d <= r; ++d)
            add_scaled(spread.columns[static_cast<std::size_t>(k + d + r)], change[k],
                       model.kernel[d + kMaxRadius]);
    spread.first = first_pixel;
    spread.end = end_pixel + 2 * r;
    return spread;
}

// The changes of the screen's lightness around a changed cell line, pixel (x0 - radius + j,
// y + row - radius) at [row][j], as the three moments the windows take of it.
constexpr int kChangeRows = 2 * kMaxRadius + 1;
struct LightnessChange {
    std::array<std::array<float, kSpreadColumns>, kChangeRows> level{};
    std::array<std::array<float, kSpreadColumns>, kChangeRows> square{};
    std::array<std::array<float, kSpreadColumns>, kChangeRows> cross{};
};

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

// The change of the error, exact, when the cell line at (x0, y) changes so; with apply,
// the change is made.
template <bool Apply>
float change_error(Model& model, int x0, int y, const Spread& spread) {
    const int r = model.radius;
    const bool structure = model.structure_weight > 0;
    LightnessChange lightness;
    float gain = 0;
    for (int dy = -r; dy <= r; ++dy) {
        const float g = model.kernel[dy + kMaxRadius];
        const int row = at(model, x0 - r, y + dy);
        for (int j = spread.first; j < spread.end; ++j) {
            const auto q = static_cast<std::size_t>(row + j);
            const Rgb& s = spread.columns[static_cast<std::size_t>(j)];
            const Rgb error = {model.error[q].r + g * s.r, model.error[q].g + g * s.g,
                               model.error[q].b + g * s.b};
            if (Apply) model.error[q] = error;
            if (model.inert[q] != kMovable) continue;
            float level = 0;
            float* const now = structure ? &level : nullptr;
            if (Apply) {
                model.cost[q] = pixel_cost(model, q, error, &model.weighted[q], nullptr, now);
            } else {
                gain += pixel_cost(model, q, error, nullptr, nullptr, now) - model.cost[q];
            }
            if (!structure) continue;
            const float before = model.lightness[q];
            const auto at_row = static_cast<std::size_t>(dy + r);
            const auto at_column = static_cast<std::size_t>(j);
            lightness.level[at_row][at_column] = level - before;
            lightness.square[at_row][at_column] = level * level - before * before;
            lightness.cross[at_row][at_column] = (level - before) * model.target_lab[q].r;
            if (Apply) model.lightness[q] = level;
        }
    }
    if (structure) gain += structure_change<Apply>(model, x0, y, spread, lightness);
    return gain;
}

float line_change_gain(Model& model, int x0, int y, const LineChange& change) {
    return change_error<false>(model, x0, y, spread_along(model, change, 0, kCellWidth));
}

void change_line(Model& model, int x0, int y, const LineChange& change) {
    (void)change_error<true>(model, x0, y, spread_along(model, change, 0, kCellWidth));
}

// What the moves of one cell line know of it.
struct LineState {
    CellLine line;
    int x0;
    int y;
    int first;  // index of pixel 0
    std::array<bool, kCellWidth> movable{};
    std::array<int, kCellWidth> shown{};
    std::array<Rgb, kCellWidth> gradient{};
    // The first-order and squared gain of showing colour c at pixel k alone.
    std::array<std::array<float, kPaletteEntries>, kCellWidth> alone{};
};

struct Candidate {
    int set_colour = 0;  // the high nibble
    int clear_colour = 0;
    std::array<int, kCellWidth> colour{};
    LineChange change{};
};

void fill_alone(const Model& model, LineState& state) {
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const Rgb here = model.linear[static_cast<std::size_t>(state.shown[k])];
        const Metric& self = model.self[static_cast<std::size_t>(state.first + k)];
        for (int c = kFirstChosenColour; c < kPaletteEntries; ++c) {
            const Rgb change = model.linear[static_cast<std::size_t>(c)] - here;
            state.alone[k][c] = 2 * dot(change, state.gradient[k]) + quadratic(self, change);
        }
    }
}

// The pattern for the pair (a, b): each pixel in turn takes the colour that lowers the
// estimate most, given the others' choices, the pixels' interplay taken with the metric of
// the pixel that chooses.
Candidate choose_pattern(const Model& model, const LineState& state, int a, int b) {
    Candidate candidate;
    candidate.set_colour = a;
    candidate.clear_colour = b;
    auto change_to = [&](int k, int c) {
        return model.linear[static_cast<std::size_t>(c)] -
               model.linear[static_cast<std::size_t>(state.shown[k])];
    };
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        candidate.colour[k] = state.alone[k][a] <= state.alone[k][b] ? a : b;
        candidate.change[k] = change_to(k, candidate.colour[k]);
    }
    for (int sweep = 0; sweep < kPatternSweeps; ++sweep) {
        for (int k = 0; k < kCellWidth; ++k) {
            if (!state.movable[k]) continue;
            Rgb others;
            for (int l = 0; l < kCellWidth; ++l)
                if (l != k) add_scaled(others, candidate.change[l], model.overlap[std::abs(k - l)]);
            const Rgb pull = apply(model.metric[static_cast<std::size_t>(state.first + k)], others);
            const float cost_a = state.alone[k][a] + 2 * dot(change_to(k, a), pull);
            const float cost_b = state.alone[k][b] + 2 * dot(change_to(k, b), pull);
            candidate.colour[k] = cost_a <= cost_b ? a : b;
            candidate.change[k] = change_to(k, candidate.colour[k]);
        }
    }
    return candidate;
}

struct RankedPair {
    float score;
    int a;
    int b;
};

// The pairs whose colours, each pixel taking the better of the two alone, gain most.
std::array<RankedPair, kPairsTried> rank_pairs(const Model& model, const LineState& state) {
    std::array<RankedPair, kPairsTried> best;
    best.fill({0, 0, 0});
    for (auto& entry : best)
        entry.score = 3e38f;
    for (int a = kFirstChosenColour; a < kPaletteEntries; ++a) {
        if (!model.offered[static_cast<std::size_t>(a)]) continue;
        for (int b = a; b < kPaletteEntries; ++b) {
            if (!model.offered[static_cast<std::size_t>(b)]) continue;
            float score = 0;
            for (int k = 0; k < kCellWidth; ++k)
                if (state.movable[k]) score += std::min(state.alone[k][a], state.alone[k][b]);
            if (score >= best.back().score) continue;
            int slot = kPairsTried - 1;
            while (slot > 0 && best[static_cast<std::size_t>(slot - 1)].score > score) {
                best[static_cast<std::size_t>(slot)] = best[static_cast<std::size_t>(slot - 1)];
                --slot;
            }
            best[static_cast<std::size_t>(slot)] = {score, a, b};
        }
    }
    return best;
}

bool changes_something(const LineState& state, const Candidate& candidate) {
    for (int k = 0; k < kCellWidth; ++k)
        if (state.movable[k] && candidate.colour[k] != state.shown[k]) return true;
    return false;
}

// A new pair for a line of opaque pixels, with its pattern.
void try_pairs(Model& model, LineState& state) {
    fill_alone(model, state);
    std::array<Candidate, kPairsTried> candidates;
    int count = 0;
    for (const RankedPair& pair : rank_pairs(model, state)) {
        if (pair.a == 0) break;
        candidates[static_cast<std::size_t>(count++)] =
            choose_pattern(model, state, pair.a, pair.b);
    }
    // Each is worked out exactly; trying fewer of them (the best estimates) measured worse
    // (docs/refine.md).
    const Candidate* chosen = nullptr;
    float best_gain = -kLeastGain;
    for (int c = 0; c < count; ++c) {
        const Candidate& candidate = candidates[static_cast<std::size_t>(c)];
        if (!changes_something(state, candidate)) continue;
        const float gain = line_change_gain(model, state.x0, state.y, candidate.change);
        if (gain < best_gain) {
            best_gain = gain;
            chosen = &candidate;
        }
    }
    if (chosen == nullptr) return;
    std::uint8_t pattern = *state.line.pattern;
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const auto bit = static_cast<std::uint8_t>(1u << (kCellWidth - 1 - k));
        pattern = chosen->colour[k] == chosen->set_colour
                      ? pattern | bit
                      : static_cast<std::uint8_t>(pattern & ~bit);
        state.shown[k] = chosen->colour[k];
    }
    *state.line.colour = static_cast<std::uint8_t>(chosen->set_colour << 4 | chosen->clear_colour);
    *state.line.pattern = pattern;
    change_line(model, state.x0, state.y, chosen->change);
}

// A line with transparent pixels shows colour 0 in them and one colour, its low nibble, in
// the others; only that colour can change.
void try_clear_colours(Model& model, LineState& state) {
    const int current = *state.line.colour & 15;
    int chosen = current;
    LineChange chosen_change{};
    float best_gain = -kLeastGain;
    for (int c = kFirstChosenColour; c < kPaletteEntries; ++c) {
        if (c == current || !model.offered[static_cast<std::size_t>(c)]) continue;
        LineChange change{};
        for (int k = 0; k < kCellWidth; ++k)
            if (state.movable[k] && !pixel_set(*state.line.pattern, k))
                change[k] = model.linear[static_cast<std::size_t>(c)] -
                            model.linear[static_cast<std::size_t>(current)];
        const float gain = line_change_gain(model, state.x0, state.y, change);
        if (gain < best_gain) {
            best_gain = gain;
            chosen = c;
            chosen_change = change;
        }
    }
    if (chosen == current) return;
    *state.line.colour = static_cast<std::uint8_t>((*state.line.colour & 0xF0) | chosen);
    change_line(model, state.x0, state.y, chosen_change);
}

// Each pixel in turn switched to the line's other colour, where the estimate promises a
// gain, and kept where the gain is real.
void try_switches(Model& model, LineState& state) {
    const int set = *state.line.colour >> 4;
    const int clear = *state.line.colour & 15;
    if (set == clear) return;
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const int i = state.first + k;
        const int other = state.shown[k] == set ? clear : set;
        LineChange change{};
        change[k] = model.linear[static_cast<std::size_t>(other)] -
                    model.linear[static_cast<std::size_t>(state.shown[k])];
        const float estimate = 2 * dot(change[k], gradient(model, i)) +
                               quadratic(model.self[static_cast<std::size_t>(i)], change[k]);
        if (estimate >= 0) continue;
        const Spread spread = spread_along(model, change, k, k + 1);
        if (change_error<false>(model, state.x0, state.y, spread) >= -kLeastGain) continue;
        *state.line.pattern ^= static_cast<std::uint8_t>(1u << (kCellWidth - 1 - k));
        state.shown[k] = other;
        (void)change_error<true>(model, state.x0, state.y, spread);
    }
}

// Two pixels showing the line's two colours exchange them, the pair the estimate ranks best,
// kept where the gain is real: it moves a dot along the line without changing how many.
void try_swap(Model& model, LineState& state) {
    const int set = *state.line.colour >> 4;
    const int clear = *state.line.colour & 15;
    if (set == clear) return;
    std::array<Rgb, kCellWidth> change{};
    std::array<Rgb, kCellWidth> slope{};
    std::array<float, kCellWidth> alone{};
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k]) continue;
        const int i = state.first + k;
        const int other = state.shown[k] == set ? clear : set;
        change[k] = model.linear[static_cast<std::size_t>(other)] -
                    model.linear[static_cast<std::size_t>(state.shown[k])];
        slope[k] = gradient(model, i);
        alone[k] = 2 * dot(change[k], slope[k]) +
                   quadratic(model.self[static_cast<std::size_t>(i)], change[k]);
    }
    int best_k = -1;
    int best_l = -1;
    float best = 0;
    for (int k = 0; k < kCellWidth; ++k) {
        if (!state.movable[k] || state.shown[k] != set) continue;
        for (int l = 0; l < kCellWidth; ++l) {
            if (!state.movable[l] || state.shown[l] != clear) continue;
            const Metric& metric = model.metric[static_cast<std::size_t>(state.first + k)];
            const float estimate =
                alone[k] + alone[l] +
                2 * model.overlap[std::abs(k - l)] * dot(change[k], apply(metric, change[l]));
            if (estimate < best) {
                best = estimate;
                best_k = k;
                best_l = l;
            }
        }
    }
    if (best_k < 0) return;
    LineChange line_change{};
    line_change[best_k] = change[best_k];
    line_change[best_l] = change[best_l];
    const int first = std::min(best_k, best_l);
    const int end = std::max(best_k, best_l) + 1;
    const Spread spread = spread_along(model, line_change, first, end);
    if (change_error<false>(model, state.x0, state.y, spread) >= -kLeastGain) return;
    *state.line.pattern ^= static_cast<std::uint8_t>((1u << (kCellWidth - 1 - best_k)) |
                                                     (1u << (kCellWidth - 1 - best_l)));
    state.shown[best_k] = clear;
    state.shown[best_l] = set;
    (void)change_error<true>(model, state.x0, state.y, spread);
}

void refine_cell_line(Model& model, ScreenImage& screen, int x0, int y) {
    LineState state{cell_line(screen, model, x0, y), x0, y, at(model, x0, y)};
    bool any_movable = false;
    bool any_transparent = false;
    for (int k = 0; k < kCellWidth; ++k) {
        const std::uint8_t inert = model.inert[static_cast<std::size_t>(state.first + k)];
        state.movable[k] = inert == kMovable;
        any_movable = any_movable || state.movable[k];
        any_transparent = any_transparent || inert == kTransparent;
        state.shown[k] = shown_colour(state.line, k);
    }
    if (!any_movable) return;
    if (any_transparent) {
        try_clear_colours(model, state);
        return;
    }
    for (int k = 0; k < kCellWidth; ++k)
        if (state.movable[k]) state.gradient[k] = gradient(model, state.first + k);
    try_pairs(model, state);
    try_switches(model, state);
    try_swap(model, state);
}

// --- passes --------------------------------------------------------------------------------

struct PhaseWork {
    Model* model;
    ScreenImage* screen;
    const int* tiles;  // tile numbers, line by line of tiles
    int tile_count;
    int tile_columns;
    std::atomic<int> next{0};
};

void refine_tile(Model& model, ScreenImage& screen, int tile, int tile_columns) {
    const int left = tile % tile_columns * kTileColumns;
    const int top = tile / tile_columns * kTileLines;
    const int right = std::min(left + kTileColumns, model.width);
    const int bottom = std::min(top + kTileLines, model.height);
    for (int y = top; y < bottom; ++y)
        for (int x0 = left; x0 < right; x0 += kCellWidth)
            refine_cell_line(model, screen, x0, y);
}

// Workers take the tiles of a phase one by one; which worker takes which never matters.
void run_phase(void* argument, int) {
    auto& work = *static_cast<PhaseWork*>(argument);
    for (;;) {
        const int n = work.next.fetch_add(1, std::memory_order_relaxed);
        if (n >= work.tile_count) return;
        refine_tile(*work.model, *work.screen, work.tiles[n], work.tile_columns);
    }
}

struct Passes {
    int tile_columns = 0;
    int tile_lines = 0;
    std::array<std::unique_ptr<int[]>, kPhases> tiles;
    std::array<int, kPhases> counts{};
    int workers = 1;
    WorkerThreadsHandle threads;
    ProcessorSet processors;
};

bool plan_passes(Passes& passes, const Model& model, int thread_limit) {
    passes.tile_columns = (model.width + kTileColumns - 1) / kTileColumns;
    passes.tile_lines = (model.height + kTileLines - 1) / kTileLines;
    const auto tile_count = static_cast<std::size_t>(passes.tile_columns * passes.tile_lines);
    int widest = 0;
    for (int phase = 0; phase < kPhases; ++phase) {
        auto& list = passes.tiles[static_cast<std::size_t>(phase)];
        list = zeroed<int>(tile_count);
        if (!list) return false;
        int& count = passes.counts[static_cast<std::size_t>(phase)];
        for (int line = phase / 2; line < passes.tile_lines; line += 2)
            for (int column = phase % 2; column < passes.tile_columns; column += 2)
                list[static_cast<std::size_t>(count++)] = line * passes.tile_columns + column;
        widest = std::max(widest, count);
    }
    passes.processors = allowed_processors();
    const int limit = thread_limit > 0 ? thread_limit : passes.processors.count;
    passes.workers = std::clamp(std::min(limit, widest), 1, kMaxWorkerThreads);
    if (passes.workers > 1) {
        passes.threads = create_worker_threads();
        if (!passes.threads) passes.workers = 1;
    }
    return true;
}

void run_pass(Passes& passes, Model& model, ScreenImage& screen) {
    for (int phase = 0; phase < kPhases; ++phase) {
        const auto p = static_cast<std::size_t>(phase);
        PhaseWork work{&model, &screen, passes.tiles[p].get(), passes.counts[p],
                       passes.tile_columns};
        if (passes.workers == 1) {
            run_phase(&work, 0);
        } else {
            run_workers(*passes.threads, passes.workers, passes.processors, run_phase, &work);
        }
    }
}

bool build_model(Model& model, const RefinePicture& picture, const RefineSettings& settings) {
    const int left = picture.placement.left_margin;
    model.area_left = left / kCellWidth * kCellWidth;
    model.area_top = picture.placement.top_margin;
    const int right =
        std::min(kAreaWidth, (left + picture.width + kCellWidth - 1) / kCellWidth * kCellWidth);
    model.width = right - model.area_left;
    model.height = picture.packed_height;
    if (model.width <= 0 || model.height <= 0) return true;
    model.stride = model.width + 2 * kMaxRadius;
    model.pixels = static_cast<std::size_t>(model.stride) *
                   static_cast<std::size_t>(model.height + 2 * kMaxRadius);
    build_kernels(model, std::clamp(settings.sigma, 0.3f, kMaxRefineSigma));
    model.structure_weight = std::max(settings.structure_weight, 0.0f);
    if (!allocate(model)) return false;
    read_picture(model, picture);
    return blur_target(model, settings);
}

}  // namespace

int refine_screen(const RefinePicture& picture, const RefineSettings& settings,
                  ScreenImage& screen) {
    if (settings.passes <= 0) return 0;
    Model model;
    if (!build_model(model, picture, settings)) return kRefineOutOfMemory;
    if (model.width <= 0 || model.height <= 0) return 0;
    Passes passes;
    const bool structure = model.structure_weight > 0;
    const auto structure_scratch = [&] {
        return structure ? zeroed<float>(model.pixels) : std::unique_ptr<float[]>();
    };
    const Scratch scratch = {zeroed<Rgb>(model.pixels),    zeroed<Rgb>(model.pixels),
                             zeroed<Metric>(model.pixels), structure_scratch(),
                             structure_scratch(),          structure_scratch()};
    if (!scratch.difference || !scratch.rgb || !scratch.metric ||
        (structure && (!scratch.values || !scratch.more || !scratch.blurred)) ||
        !plan_passes(passes, model, settings.threads))
        return kRefineOutOfMemory;
    // A pass that keeps no move leaves the screen as it found it, and so would every
    // further pass: the error, computed afresh, shows it.
    double error = start_error(model, screen, scratch);
    int done = 0;
    while (done < settings.passes) {
        if (settings.pass_done != nullptr && !settings.pass_done(settings.user, done, error))
            return 0;
        run_pass(passes, model, screen);
        ++done;
        const double before = error;
        error = start_error(model, screen, scratch);
        if (error == before) break;
    }
    if (settings.pass_done != nullptr) (void)settings.pass_done(settings.user, done, error);
    return 0;
}
