#pragma once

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
