#pragma once

#include <cstdint>

#include "common/palettes.h"
#include "common/platform/derived_destination.h"
#include "common/platform/standard_streams.h"

// Status codes of convert_screen_file.
inline constexpr int kDecodeCannotCreate = -1;
inline constexpr int kDecodeWriteError = -2;
inline constexpr int kDecodeNotFound = -3;
inline constexpr int kDecodeReadError = -4;
inline constexpr int kDecodeBadLength = -5;
inline constexpr int kDecodeOutOfMemory = -6;
inline constexpr int kDecodeNotOurs = -7;  // a derived destination holds a file of another

// The kind of picture written: as -format chose, or by the destination's name.
enum class PictureKind { by_name, bitmap, png };

// How the run writes: the kind of picture, and what "-" opens.
struct UnpackOutput {
    PictureKind kind = PictureKind::by_name;
    StandardStreamNames streams;
};

// Decodes one "file[,dest]" argument into a 4-bit bitmap, or a 4-bit PNG for a destination
// ending in ".png" (or any destination, with PictureKind::png), reporting on one console
// line. written holds the files the run has written, which a later derived destination does
// not replace; this file's is added.
int convert_screen_file(const char* argument, const PaletteTable& palette, WrittenFiles& written,
                        const UnpackOutput& output = {});

// Two pixels share a byte, so a row of the IndexImage is half its width in bytes.
inline std::int64_t index_row_bytes(std::int64_t width) {
    return width / 2;
}

// Fills the 240x160 pixels of one tile; target is the tile's top left pixel (a byte
// holding two pixels) in an IndexImage of image_width pixels.
void expand_tile(const std::uint8_t* pattern_plane, const std::uint8_t* colour_plane,
                 std::uint8_t* target, int image_width);

// Fills 8 lines of 8 pixels from one cell's 8 pattern and 8 colour bytes.
void expand_cell(const std::uint8_t* patterns, const std::uint8_t* colours, std::uint8_t* target,
                 int image_width);
