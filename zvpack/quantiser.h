#pragma once

#include <array>
#include <cstdint>

#include "common/palettes.h"
#include "common/screen_image.h"

// 16.16 fixed-point fractions. They are 64 bits wide so that any raw weights the command
// line can give, and the noise shifts added to them, stay exact.
struct DiffusionWeights {
    std::int64_t left_weight;
    std::int64_t up_weight;
    std::int64_t up_right_weight;
    std::int64_t up_left_weight;
};

struct Placement {
    int left_margin;
    int top_margin;
};

struct Colour {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
};

// The state of the dithering noise generator; it runs on from picture to picture.
struct NoiseState {
    std::uint64_t seed = 0;
};

// Fills the squared-difference tables; once per run, before the first picture.
void init_distance_tables();

// 30 dr^2 + 59 dg^2 + 11 db^2 through the tables.
std::int32_t colour_distance(const Colour& a, const Colour& b);

// Nearest of colours 1..15 of the palette; the lowest number wins ties.
int nearest_colour(int red, int green, int blue, const PaletteTable& palette);

DiffusionWeights normalise_weights(const std::array<int, 4>& raw);

Placement compute_placement(int centre, int width, int height);

// The program-wide generator, and the same step on a state of the caller's.
std::int32_t noise_random();
std::int32_t noise_random(NoiseState& state);

// Puts the program-wide generator back to its state at program start. The program never
// calls it; tests do, to repeat a run.
void reset_noise_state();

// The most threads that pack the lines of one picture; 0, the default, lets the
// quantiser choose from the processors it may run on. The output never depends on it.
void set_worker_limit(int limit);

// Places the picture in the 480x640 area, clears the screen and fills every cell line
// the picture reaches, printing the progress line. Returns the packed height.
int quantise_picture(const std::uint8_t* image, int width, int height, const PaletteTable& palette,
                     int dither, const std::array<int, 4>& weights, int noise, int centre,
                     ScreenImage& screen);
