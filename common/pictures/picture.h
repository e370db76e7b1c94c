#pragma once

// A decoded picture as every reader hands it on: the colours as the file gives them (not
// laid over anything), and the alpha values beside them.

#include <climits>
#include <cstdint>

#include "common/image_buffer.h"

struct DecodedPicture {
    int width = 0;
    int height = 0;
    ImageBuffer pixels;  // blue, green, red
    ByteBuffer alpha;    // one byte a pixel; none for a picture without transparency
    // The size the file declares, upright, when the picture was decoded smaller (see
    // DecodeReduction); 0 when it has that size.
    int full_width = 0;
    int full_height = 0;
};

// The smallest size a caller that reduces the picture anyway can take: a JPEG may then be
// decoded at a half, a quarter or an eighth of its size, as long as both sides stay at
// least these. 0 asks for the full size.
struct DecodeReduction {
    int width = 0;
    int height = 0;
};

// What a reader may hold of a picture whole when its file's length does not vouch for it (a
// file too short for its declared picture is otherwise refused as cut short): a picture of a
// few megapixels, however well it compresses, stays readable.
inline constexpr std::int64_t kUnvouchedPictureBytes = std::int64_t{64} << 20;

// A colour value c of opacity a, laid over black.
inline std::uint8_t over_black(unsigned colour, unsigned alpha) {
    return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

// Stores one row of blue, green, red, alpha pixels as colours and alpha values; alpha_row
// may be null when the alpha values are not kept.
inline void store_bgra_row(const std::uint8_t* bgra, int width, std::uint8_t* bgr_row,
                           std::uint8_t* alpha_row) {
    for (int x = 0; x < width; ++x) {
        const unsigned a = bgra[4 * x + 3];
        bgr_row[3 * x] = bgra[4 * x];
        bgr_row[3 * x + 1] = bgra[4 * x + 1];
        bgr_row[3 * x + 2] = bgra[4 * x + 2];
        if (alpha_row != nullptr) alpha_row[x] = static_cast<std::uint8_t>(a);
    }
}

// The size rule of every reader, judged from the header before anything of the picture's
// size is allocated: rows, and the picture's bytes, fit the 32-bit sizes the stages use.
inline bool picture_size_allowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && height <= INT32_MAX && width * height <= INT32_MAX / 3;
}
