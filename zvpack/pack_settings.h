#pragma once

// The settings of one conversion: every choice that changes the packed bytes, with its
// default. zvpack's command line, the library and the page fill this one record; what only
// the command line has (-debug, the palette file's name) lives beside it in EncoderSettings.

#include <array>
#include <cmath>
#include <optional>

#include "common/palettes.h"

struct PackSettings {
    unsigned palette = 0;  // built-in table, 0..3
    // A table of the caller's (a palette file's colours) in place of the built-in one.
    std::optional<PaletteTable> palette_table;
    int dither = 3;                             // bit 0 first pass, bit 1 second pass
    std::array<int, 4> weights = {7, 5, 3, 1};  // left, up, up-right, up-left
    int noise = 50;                             // limited to 0..100 by the quantiser
    int centre = 0;                             // 0 none, 2 480x320, 3 480x640, else 240x160
    int scale = 0;                              // 0 none, 2 480x320, 3 480x640, else 240x160
    int interpolate = 1;                        // 0 nearest sample, else bilinear
    float gamma = 1.0f;
    int brightness = 50;
    bool grey = false;
    unsigned filter = 0;  // 0 none, 1..7 a built-in filter
    // Pixels of alpha below kOpaqueAlpha become colour 0; with this set, the colours laid
    // over black are packed and nothing is transparent.
    bool composite_over_black = false;
    int threads = 0;  // the most threads that pack one picture; 0 lets the quantiser choose
    // Passes of refinement after the packing (zvpack/refine.h); 0 none, and at most
    // kMaxRefinePasses for the library and the page.
    int refine = 0;
};

inline constexpr int kMaxRefinePasses = 100;

inline constexpr unsigned kLastBuiltinPalette = 3;
inline constexpr unsigned kLastFilter = 7;
// The values the usage text lists: dither, centring and scaling modes 0 to 3, interpolation
// 0 or 1, noise and brightness levels 0 to 100.
inline constexpr int kLastMode = 3;
inline constexpr int kLastInterpolation = 1;
inline constexpr int kMaxLevel = 100;

// A palette or filter number out of range acts as 0.
inline void limit_pack_settings(PackSettings& settings) {
    if (settings.palette > kLastBuiltinPalette) settings.palette = 0;
    if (settings.filter > kLastFilter) settings.filter = 0;
}

// The values the library and the page accept; the command line limits or passes on any
// other as the usage text describes. Gamma at or below 0.01 acts as 0.01 everywhere.
inline bool pack_settings_in_range(const PackSettings& settings) {
    const auto within = [](int value, int least, int most) {
        return value >= least && value <= most;
    };
    bool weights_in_range = true;
    for (const int weight : settings.weights)
        weights_in_range = weights_in_range && within(weight, 0, 65535);
    return settings.palette <= kLastBuiltinPalette && within(settings.dither, 0, kLastMode) &&
           weights_in_range && within(settings.noise, 0, kMaxLevel) &&
           within(settings.centre, 0, kLastMode) && within(settings.scale, 0, kLastMode) &&
           within(settings.interpolate, 0, kLastInterpolation) && std::isfinite(settings.gamma) &&
           settings.gamma > 0.0f && settings.gamma <= 100.0f &&
           within(settings.brightness, 0, kMaxLevel) && settings.filter <= kLastFilter &&
           settings.threads >= 0 && within(settings.refine, 0, kMaxRefinePasses);
}
