#pragma once

// Malformed bitmap files, and a few that are odd yet load, each with the status the reader
// gives it: one table for the reader's own tests and for the programs run on the files.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/pillow.h"

struct BitmapCase {
    std::string name;  // also a file name and a test name
    std::string bytes;
    int status = 0;
    BgrPicture expected;  // when the status is 0
};

inline void PrintTo(const BitmapCase& bitmap_case, std::ostream* out) {
    *out << bitmap_case.name;
}

// A 2x2 24-bit picture: blue, green, red bytes 1 to 12, top row first.
BmpFields two_by_two();

// A header and a colour table of two entries (none for 24 bits), with no rows: any size
// can be declared.
BmpFields declaring(int bits_per_pixel, std::int32_t width, std::int32_t height);

std::vector<BitmapCase> malformed_bitmaps();
