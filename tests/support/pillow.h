#pragma once

// Reference decodes for the reader tests: binary PPM files and Pillow's view of a picture.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// width x height pixels of blue, green, red, top row first.
struct BgrPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

// A binary PPM's pixels, turned into blue, green, red.
bool read_ppm(const std::string& path, BgrPicture& picture);

// True when the system's Python has Pillow.
bool pillow_available();

// Pillow's decode of a picture, its colours as they are whatever their alpha, JPEG pictures
// turned by their EXIF orientation; none when Pillow cannot read the file.
std::optional<BgrPicture> pillow_composited(const std::string& path);

// Runs a Python statement with Pillow in which p is a 13 x 7 RGBA picture whose every pixel
// differs from its neighbours in each channel, with alpha from transparent to opaque, and
// path is the given path. False when the statement fails.
bool make_with_pillow(const std::string& statement, const std::string& path);

// Both pictures have the same size and every channel value matches (a test failure if not).
void expect_same_pixels(const BgrPicture& actual, const BgrPicture& expected);
