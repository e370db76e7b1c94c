#pragma once

// Loads a picture of any kind zvpack reads, found from its first bytes: a Windows bitmap,
// PNG, JPEG, WebP or GIF. Statuses are those of picture_status.h; a kind this build leaves
// out is "incompatible".

#include <cstdio>

#include "common/pictures/picture.h"
#include "common/pictures/picture_rows.h"
#include "common/pictures/picture_status.h"

// The picture is set only when the status is 0; on failure nothing stays allocated and the
// file is closed. Input that cannot be sought is read into memory first.
[[nodiscard]] int read_picture(const char* path, DecodedPicture& picture,
                               const DecodeReduction& reduction = {});

// The same from a stream that can be sought, positioned at its start (the caller closes it).
[[nodiscard]] int read_picture_stream(std::FILE* stream, DecodedPicture& picture,
                                      const DecodeReduction& reduction = {});

// The same, with the rows handed to sink as they are decoded when the kind allows it: a bitmap, a
// PNG that is not interlaced, a JPEG whose rows stay rows when it is
// stood upright. Any other picture is decoded whole into picture, and the sink is not called.
[[nodiscard]] int read_picture_rows(const char* path, const RowSink& sink, DecodedPicture& picture,
                                    const DecodeReduction& reduction = {});
