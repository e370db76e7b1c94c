#pragma once

// The readers behind read_picture_stream, one a library. Each takes a stream positioned at
// the start of its file and gives the statuses of picture_status.h; the picture is set only on
// success.

#include <cstdio>

#include "common/pictures/picture.h"
#include "common/pictures/picture_status.h"

struct RowSink;

// Given a sink, the PNG and JPEG readers hand it the rows of the pictures they decode in row
// order and leave the picture empty; the others they decode whole, as without it.
int read_png_picture(std::FILE* stream, DecodedPicture& picture, const RowSink* sink = nullptr);
int read_jpeg_picture(std::FILE* stream, DecodedPicture& picture,
                      const DecodeReduction& reduction = {}, const RowSink* sink = nullptr);
int read_webp_picture(std::FILE* stream, DecodedPicture& picture);
int read_gif_picture(std::FILE* stream, DecodedPicture& picture);
// TIFF, where the system reads it (Windows).
int read_tiff_picture(std::FILE* stream, DecodedPicture& picture);

// Reads the rest of a stream into memory, at most limit bytes: kPictureOutOfMemory beyond
// them or without the memory, kPictureReadError when reading fails.
int read_whole_stream(std::FILE* stream, std::size_t limit, ByteBuffer& bytes, std::size_t& length);

// Moves the blue, green, red, alpha pixels of a whole picture into blue, green, red ones, in
// the same buffer, and the alpha values into alpha (may be null).
void compact_bgra_picture(std::uint8_t* pixels, std::size_t count, std::uint8_t* alpha);
