#pragma once

#include <cstdint>
#include <cstdio>

#include "common/image_buffer.h"

// Status codes of read_bitmap.
inline constexpr int kBitmapCannotOpen = -1;
inline constexpr int kBitmapReadError = -2;
inline constexpr int kBitmapNotBitmap = -3;
inline constexpr int kBitmapIncompatible = -4;
inline constexpr int kBitmapOutOfMemory = -5;

struct OutputRefusal;

// Status codes of write_bitmap.
inline constexpr int kBitmapCannotCreate = -1;
inline constexpr int kBitmapWriteError = -2;

inline constexpr int kBitmapHeaderBytes = 54;

// Loads an uncompressed bitmap of 1, 4, 8 or 24 bits per pixel as an ImageBuffer.
// The outputs are set only when the status is 0; on failure nothing stays allocated
// and the file is closed.
[[nodiscard]] int read_bitmap(const char* path, int& width, int& height, ImageBuffer& pixels);

// The same from a stream opened for binary reading (the caller closes it).
[[nodiscard]] int read_bitmap_stream(std::FILE* stream, int& width, int& height,
                                     ImageBuffer& pixels);

// Writes rows of pitch pixels, top row first, as a bitmap of the given depth with
// palette_entries colour-table entries taken from palette (red, green, blue triples;
// may be null when palette_entries is 0). A failed write keeps any earlier file. When the
// destination cannot be opened, refusal (if given) says why.
[[nodiscard]] int write_bitmap(const char* path, int bits_per_pixel, int palette_entries, int pitch,
                               int width, int height, const std::uint8_t* pixels,
                               const std::uint8_t* palette, OutputRefusal* refusal = nullptr);
