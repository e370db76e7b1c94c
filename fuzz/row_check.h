#pragma once

// A reader's streamed rows checked against its whole decode of the same bytes: the same
// status (but where the whole picture did not fit in memory, or was larger than a reader
// holds whole unvouched by its file's length), and every row it hands on
// is one the sink wanted, each once, in the order the layout gives, with the pixels and
// alpha values of that row of the whole picture. The sink takes the left half of each row
// and wants two rows in three, so that passing over rows and columns is fuzzed too.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/pictures/bitmap.h"
#include "common/pictures/memory_stream.h"
#include "common/pictures/picture.h"
#include "common/pictures/picture_rows.h"
#include "fuzz/scratch.h"

using RowReader = int (*)(std::FILE* stream, DecodedPicture& picture, const RowSink* sink);

struct RowCheck {
    const DecodedPicture* whole = nullptr;  // the whole decode when it succeeded, else null
    RowLayout layout;
    int columns = 0;
    int rows_taken = 0;
    int last_row = -1;
};

inline int start_row_check(void* user, const RowLayout& layout) {
    RowCheck& check = *static_cast<RowCheck*>(user);
    if (layout.width < 1 || layout.height < 1 || !picture_size_allowed(layout.width, layout.height))
        contract_broken("rows streamed of a picture outside the size rule");
    if (check.whole != nullptr &&
        (layout.width != check.whole->width || layout.height != check.whole->height ||
         layout.has_alpha != (check.whole->alpha != nullptr))) {
        contract_broken("streamed rows of another layout than the whole picture");
    }
    check.layout = layout;
    check.columns = (layout.width + 1) / 2;
    return check.columns;
}

inline bool row_check_wants(void*, int row) {
    return row % 3 != 1;
}

inline void take_checked_row(void* user, int row, const std::uint8_t* colours,
                             const std::uint8_t* alpha) {
    RowCheck& check = *static_cast<RowCheck*>(user);
    if (row < 0 || row >= check.layout.height || row % 3 == 1) {
        contract_broken("a streamed row that was not wanted");
    }
    const bool in_order =
        check.last_row < 0 ||
        (check.layout.last_row_first ? row < check.last_row : row > check.last_row);
    if (!in_order) contract_broken("streamed rows out of their order");
    if ((alpha != nullptr) != check.layout.has_alpha) contract_broken("alpha not as laid out");
    check.last_row = row;
    ++check.rows_taken;
    if (check.whole == nullptr) return;
    const std::size_t start = static_cast<std::size_t>(row) * check.whole->width;
    const auto count = static_cast<std::size_t>(check.columns);
    if (std::memcmp(colours, check.whole->pixels.get() + 3 * start, 3 * count) != 0 ||
        (alpha != nullptr && std::memcmp(alpha, check.whole->alpha.get() + start, count) != 0)) {
        contract_broken("a streamed row unlike the row of the whole picture");
    }
}

inline int wanted_rows(int height) {
    return height - (height + 1) / 3;
}

// Streams the bytes through reader and checks the rows against the whole decode, which
// gave whole_status.
inline void check_streamed_rows(RowReader reader, const std::uint8_t* data, std::size_t size,
                                int whole_status, const DecodedPicture& whole) {
    std::FILE* stream = open_memory_stream(data, size);
    if (stream == nullptr) contract_broken("no memory stream");
    RowCheck check;
    if (whole_status == 0) check.whole = &whole;
    const RowSink sink{&check, start_row_check, row_check_wants, take_checked_row};
    DecodedPicture picture;
    const int status = reader(stream, picture, &sink);
    std::fclose(stream);
    const bool unvouched_whole =
        whole_status == kPictureReadError && status == 0 && check.columns > 0 &&
        std::int64_t{3} * check.layout.width * check.layout.height > kUnvouchedPictureBytes;
    if (status != whole_status && whole_status != kPictureOutOfMemory && !unvouched_whole) {
        contract_broken("streamed rows with another status than the whole picture");
    }
    if (status != 0 && (picture.pixels != nullptr || picture.alpha != nullptr)) {
        contract_broken("a failed streaming handed over a buffer");
    }
    if (status != 0 || check.columns == 0) return;  // failed, or decoded whole instead
    if (picture.pixels != nullptr) contract_broken("rows streamed and a whole picture too");
    if (check.rows_taken != wanted_rows(check.layout.height)) {
        contract_broken("streamed rows missing");
    }
}
