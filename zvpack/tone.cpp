/*
 * Changes the bytes of three-channel pictures in place by gamma, brightness and greyscale. Gamma
 * goes through a 256-entry table, so the power function runs once per byte value and not once per
 * byte. Each stage can run over a whole picture by itself, or prepare_tone_stages turns the
 * settings into a ToneStages that apply_tone_stages only reads, so one record serves any number of
 * rows.
 */
#include "zvpack/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace {

using GammaTable = std::array<std::uint8_t, 256>;

std::size_t image_bytes(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

// A finite gamma keeps every entry within 0..255.5, so the check only matters for NaN,
// whose conversion to an integer would be undefined; such entries become 0.
std::uint8_t gamma_entry(double value) {
    return value >= 0.0 && value < 256.0 ? static_cast<std::uint8_t>(value) : 0;
}

GammaTable build_gamma_table(float gamma) {
    const double exponent = 1.0 / static_cast<double>(gamma);
    GammaTable table{};
    for (int i = 0; i < 256; ++i) {
        const double level = std::pow(i / 255.0, exponent);
        // The 0.5 makes the truncation in gamma_entry round to nearest: gamma 2 takes 64 to about
        // 127.7, stored as 128.
        table[static_cast<std::size_t>(i)] = gamma_entry(255.0 * level + 0.5);
    }
    return table;
}

void apply_gamma_table(const GammaTable& table, std::uint8_t* image, int width, int height) {
    std::uint8_t* const end = image + image_bytes(width, height);
    for (std::uint8_t* byte = image; byte != end; ++byte) {
        *byte = table[*byte];
    }
}

}  // namespace

float effective_gamma(float gamma) {
    constexpr double kLowestGamma = 0.01;
    // A NaN fails this comparison and is returned unchanged; gamma_entry deals with it.
    if (static_cast<double>(gamma) <= kLowestGamma) return static_cast<float>(kLowestGamma);
    return gamma;
}

void adjust_gamma(std::uint8_t* image, int width, int height, float gamma) {
    apply_gamma_table(build_gamma_table(gamma), image, width, height);
}

// Level 50 gives 0, which changes nothing; 0 gives -100 and 100 gives 100.
int brightness_offset(int level) {
    return 2 * std::clamp(level, 0, 100) - 100;
}

void adjust_brightness(std::uint8_t* image, int width, int height, int offset) {
    std::uint8_t* const end = image + image_bytes(width, height);
    for (std::uint8_t* byte = image; byte != end; ++byte) {
        *byte = static_cast<std::uint8_t>(std::clamp(*byte + offset, 0, 255));
    }
}

void convert_to_greyscale(std::uint8_t* image, int width, int height) {
    std::uint8_t* const end = image + image_bytes(width, height);
    for (std::uint8_t* pixel = image; pixel != end; pixel += 3) {
        // The weights add up to 100, so the result stays a byte: 10, 20, 30 gives 2190 / 100 = 21.
        const int weighted = 11 * pixel[0] + 59 * pixel[1] + 30 * pixel[2];
        const auto grey = static_cast<std::uint8_t>(weighted / 100);
        pixel[0] = grey;
        pixel[1] = grey;
        pixel[2] = grey;
    }
}

ToneStages prepare_tone_stages(float gamma, int brightness, bool grey) {
    ToneStages stages;
    const float effective = effective_gamma(gamma);
    stages.adjusts_gamma = effective != 1.0f;
    if (stages.adjusts_gamma) stages.gamma_table = build_gamma_table(effective);
    stages.brightness_offset = brightness_offset(brightness);
    stages.grey = grey;
    return stages;
}

void apply_tone_stages(const ToneStages& stages, std::uint8_t* pixels, int count) {
    // The order counts: brightness clamps what gamma made, and grey weighs the clamped channels.
    // The pixels pass as a picture one row high.
    if (stages.adjusts_gamma) apply_gamma_table(stages.gamma_table, pixels, count, 1);
    if (stages.brightness_offset != 0)
        adjust_brightness(pixels, count, 1, stages.brightness_offset);
    if (stages.grey) convert_to_greyscale(pixels, count, 1);
}
