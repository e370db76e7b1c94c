#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zvpack/settings.h"

// An input of the encoder target is a bitmap followed by a fixed trailer of settings, so
// that mutations of the settings leave the bitmap's header where the reader looks for it.
// The trailer holds, little-endian, 32 bits each: palette, dither, the four weights, noise,
// centre, scale, interpolate, gamma (a float's bits), brightness, filter; then one byte of
// flags: bit 0 grey, bit 1 debug.
inline constexpr std::size_t kSettingsTrailerBytes = 13 * 4 + 1;

struct EncoderInput {
    const std::uint8_t* bitmap = nullptr;
    std::size_t bitmap_size = 0;
    EncoderSettings settings;
};

// False when the input is too short to hold the trailer. The settings get the limits the
// command line applies, and only values the command line can give.
bool split_encoder_input(const std::uint8_t* data, std::size_t size, EncoderInput& input);

// The trailer that split_encoder_input reads back as these settings.
std::string settings_trailer(const EncoderSettings& settings);
