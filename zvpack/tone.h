#pragma once

#include <array>
#include <cstdint>

// Gamma of at most 0.01 acts as 0.01.
float effective_gamma(float gamma);
// Replaces every byte through a table of 255 * (i / 255)^(1 / gamma), rounded.
void adjust_gamma(std::uint8_t* image, int width, int height, float gamma);
// 2 * level - 100 with the level limited to 0..100.
int brightness_offset(int level);
// Adds offset to every byte, limited to 0..255.
void adjust_brightness(std::uint8_t* image, int width, int height, int offset);
// (11 B + 59 G + 30 R) / 100 into all three bytes of every pixel.
void convert_to_greyscale(std::uint8_t* image, int width, int height);

// The three stages at once, for rows handed on one at a time: each stage changes every pixel
// by itself alone, so a row through the three gives the bytes of the picture through each
// in turn. The stages a setting leaves out are left out here too.
struct ToneStages {
    bool adjusts_gamma = false;
    std::array<std::uint8_t, 256> gamma_table{};
    int brightness_offset = 0;
    bool grey = false;
};
ToneStages prepare_tone_stages(float gamma, int brightness, bool grey);
void apply_tone_stages(const ToneStages& stages, std::uint8_t* pixels, int count);
