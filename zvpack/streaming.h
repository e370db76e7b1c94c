#pragma once

// zvpack's pictures read a row at a time, for sources of any size in little memory.

#include "common/image_buffer.h"
#include "common/picture.h"
#include "zvpack/settings.h"

// What a streamed read leaves: the picture after the tone stages and scaling, or, unscaled,
// the part of it that packing and filtering read. Equal sizes and placement follow from it
// as from the whole picture.
struct StreamedPicture {
    ImageBuffer pixels;  // none when the picture was decoded whole instead
    ByteBuffer alpha;    // none for a picture without transparency
    int width = 0;
    int height = 0;
    // False when the filtered copy of the picture held whole would not fit in memory.
    bool filtered_copy_fits = true;
};

// Reads the file as read_picture does, with the same statuses, streaming its rows through
// the tone stages and scaling when its kind allows; otherwise whole holds the picture as
// read_picture gives it, to go through the stages whole.
[[nodiscard]] int read_streamed_picture(const char* path, const EncoderSettings& settings,
                                        const DecodeReduction& reduction, StreamedPicture& streamed,
                                        DecodedPicture& whole);
