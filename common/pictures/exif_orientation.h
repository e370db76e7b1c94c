#pragma once

// The EXIF orientation of a photograph, and where its pixels go when it is stood upright.

#include <cstddef>
#include <cstdint>

// The orientation (1 to 8) an APP1 segment's EXIF data gives, or 1 when it gives none.
int exif_orientation(const std::uint8_t* segment, std::size_t length);

// True for the orientations that swap width and height.
bool orientation_swaps_sides(int orientation);

// The pixel index in the upright picture of the stored pixel x, y of a stored picture of
// width x height pixels.
std::size_t upright_index(int orientation, std::size_t x, std::size_t y, std::size_t width,
                          std::size_t height);
