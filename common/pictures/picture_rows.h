#pragma once

// Pictures handed on a row at a time, as they are decoded, to a caller that never needs them
// whole: the readers of the kinds that decode in row order give their rows to a sink.

#include <cstdint>

// What a reader knows of the rows before the first of them.
struct RowLayout {
    int width = 0;  // of the decoded rows
    int height = 0;
    // The size the file declares, upright, when the picture is decoded smaller; 0 when it has
    // that size (as in DecodedPicture).
    int full_width = 0;
    int full_height = 0;
    bool has_alpha = false;
    bool last_row_first = false;  // the rows come bottom row first
};

// The rows of one picture, each row once, top row first or bottom row first as the layout
// says. A row the sink does not want may be passed over without being decoded.
struct RowSink {
    void* user = nullptr;
    // Called once before any row: how many leading pixels of every row the sink takes (1 to
    // the width), or 0 when it cannot take the picture for want of memory.
    int (*start)(void* user, const RowLayout& layout) = nullptr;
    bool (*wants)(void* user, int row) = nullptr;
    // The leading pixels of a row: blue, green, red, and their alpha values
    // (null for a picture without transparency).
    void (*take)(void* user, int row, const std::uint8_t* colours,
                 const std::uint8_t* alpha) = nullptr;
};
