#pragma once

// The body shared by the fuzz targets of the library readers: a reader on arbitrary bytes
// loads a picture within the size rule or gives one of its statuses, hands over nothing
// when it fails, and leaks nothing (the fuzzer's leak check); a reader that streams rows
// streams those of the whole picture (see row_check.h).

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/pictures/bitmap.h"
#include "common/pictures/memory_stream.h"
#include "common/pictures/picture.h"
#include "fuzz/row_check.h"
#include "fuzz/scratch.h"

using PictureReader = int (*)(std::FILE* stream, DecodedPicture& picture);

// Every byte is read, so the sanitizer sees any that lies outside the buffer.
inline unsigned touch_every_byte(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

inline void check_picture(const DecodedPicture& picture) {
    if (!picture_size_allowed(picture.width, picture.height)) {
        contract_broken("a loaded picture outside the size rule");
    }
    if (picture.pixels == nullptr) contract_broken("a loaded picture without a buffer");
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    volatile unsigned sink = touch_every_byte(picture.pixels.get(), 3 * count);
    if (picture.alpha != nullptr) sink = sink + touch_every_byte(picture.alpha.get(), count);
    (void)sink;
}

// With rows given, the same bytes are streamed too and checked against the whole decode.
inline int fuzz_picture_reader(PictureReader reader, const std::uint8_t* data, std::size_t size,
                               RowReader rows = nullptr) {
    std::FILE* stream = open_memory_stream(data, size);
    if (stream == nullptr) contract_broken("no memory stream");
    DecodedPicture picture;
    const int status = reader(stream, picture);
    std::fclose(stream);
    if (status == 0) {
        check_picture(picture);
    } else if (status != kPictureReadError && status != kPictureIncompatible &&
               status != kPictureOutOfMemory) {
        contract_broken("a status the reader does not give");
    } else if (picture.pixels != nullptr || picture.alpha != nullptr) {
        contract_broken("a failed load handed over a buffer");
    }
    if (rows != nullptr) check_streamed_rows(rows, data, size, status, picture);
    return 0;
}
