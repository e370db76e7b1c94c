#pragma once

// 4-bit palette PNG files through libpng.

#include <cstdint>

struct OutputRefusal;

// Writes rows of 4-bit colour numbers (two a byte, the left pixel in the high nibble, rows
// of width / 2 bytes, top row first) with their 16-entry palette of red, green, blue
// triples, colour 0 marked transparent (its colour entry 0 of the palette), through the
// same atomic output as the bitmap writer. Returns 0, kPictureCannotCreate or
// kPictureWriteError; a failed write keeps any earlier file. When the destination cannot
// be opened, refusal (if given) says why.
[[nodiscard]] int write_indexed_png(const char* path, int width, int height,
                                    const std::uint8_t* rows, const std::uint8_t* palette,
                                    OutputRefusal* refusal = nullptr);
