#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Test fixtures: the bytes of Windows bitmap files, well formed or deliberately broken.

struct BmpColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Replaces size (1, 2 or 4) bytes at offset, little-endian, after the file is laid out.
struct BmpFieldOverride {
    std::size_t offset = 0;
    int size = 4;
    std::uint32_t value = 0;
};

// The fields of one bitmap file. The header fields always sit at their 40-byte
// information header offsets; a declared information header size above 40 adds zero
// bytes before the colour table, one below 40 changes only the field.
struct BmpFields {
    int bits_per_pixel = 24;
    std::int32_t width = 1;
    std::int32_t height = 1;                   // negative: the rows are stored top row first
    std::optional<std::int32_t> colours_used;  // default: the number of palette entries
    std::int32_t info_header_size = 40;
    int planes = 1;
    std::int32_t compression = 0;
    std::vector<BmpColour> palette;  // stored as blue, green, red, 0
    // Zero bytes between the colour table and the pixel rows; the offset field counts them.
    std::size_t gap_before_pixels = 0;
    // Packed pixel bytes of each row, top row first, without padding. The rows are stored
    // bottom row first for a positive height, and each is padded to a multiple of 4 bytes.
    std::vector<std::vector<std::uint8_t>> rows;
    std::uint8_t padding_byte = 0;
    std::vector<BmpFieldOverride> overrides;
    std::optional<std::size_t> truncate_to;  // cut the finished file to this many bytes
};

// The file's bytes.
std::string build_bmp(const BmpFields& fields);

// Packs colour-table indices, leftmost pixel in the highest bits of a byte, for 1, 4 or 8
// bits per pixel.
std::vector<std::uint8_t> pack_index_row(int bits_per_pixel, const std::vector<int>& indices);

// The fields of a plain 24-bit bitmap; bgr_top_down holds width x height pixels of blue,
// green, red.
BmpFields truecolour_fields(int width, int height, const std::vector<std::uint8_t>& bgr_top_down);

// The fields of a 1-, 4- or 8-bit bitmap before its rows are added.
BmpFields palette_fields(int bits_per_pixel, int width, int height,
                         const std::vector<BmpColour>& palette);

// palette_fields with the rows of indices_top_down, width x height colour-table indices.
BmpFields indexed_fields(int bits_per_pixel, int width, int height,
                         const std::vector<BmpColour>& palette,
                         const std::vector<int>& indices_top_down);

// A plain 24-bit bitmap; bgr_top_down holds width x height pixels of blue, green, red.
std::string make_24bit_bmp(int width, int height, const std::vector<std::uint8_t>& bgr_top_down);

// A plain 1-, 4- or 8-bit bitmap; indices_top_down holds width x height colour-table indices.
std::string make_indexed_bmp(int bits_per_pixel, int width, int height,
                             const std::vector<BmpColour>& palette,
                             const std::vector<int>& indices_top_down);
