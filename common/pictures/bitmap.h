#pragma once

#include <cstdint>
#include <cstdio>

#include "common/image_buffer.h"
#include "common/pictures/picture.h"
#include "common/pictures/picture_status.h"

struct OutputRefusal;
struct RowSink;

inline constexpr int kBitmapHeaderBytes = 54;

// Loads a bitmap as an ImageBuffer: uncompressed 1, 4, 8, 16, 24 or 32 bits per pixel, 16 or
// 32 with bit fields, or run-length 8 or 4 bits; colours with alpha come as they are stored, the alpha values beside them.
// The outputs are set only when the status is 0; on failure nothing stays allocated
// and the file is closed.
[[nodiscard]] int read_bitmap(const char* path, int& width, int& height, ImageBuffer& pixels);

// The same from a stream opened for binary reading (the caller closes it).
[[nodiscard]] int read_bitmap_stream(std::FILE* stream, int& width, int& height,
                                     ImageBuffer& pixels);

// The same with the alpha values of a 32-bit picture kept beside the colours; the picture is
// set only when the status is 0. Given a sink, the rows go to it instead and the picture
// stays empty.
[[nodiscard]] int read_bitmap_picture(std::FILE* stream, DecodedPicture& picture,
                                      const RowSink* sink = nullptr);

// Writes rows of pitch pixels, top row first, as a bitmap of the given depth with
// palette_entries colour-table entries taken from palette (red, green, blue triples;
// may be null when palette_entries is 0). A failed write keeps any earlier file. When the
// destination cannot be opened, refusal (if given) says why.
[[nodiscard]] int write_bitmap(const char* path, int bits_per_pixel, int palette_entries, int pitch,
                               int width, int height, const std::uint8_t* pixels,
                               const std::uint8_t* palette, OutputRefusal* refusal = nullptr);
