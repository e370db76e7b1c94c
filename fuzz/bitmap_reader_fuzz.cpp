// The bitmap reader on arbitrary bytes: it loads a picture or gives one of its statuses,
// and a loaded picture is exactly width x height pixels of three bytes; its rows streamed
// are those of the whole picture (see row_check.h).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/byte_order.h"
#include "common/pictures/bitmap.h"
#include "common/pictures/memory_stream.h"
#include "fuzz/row_check.h"
#include "fuzz/scratch.h"

namespace {

// Every byte is read, so the sanitizer sees any that lies outside the buffer.
unsigned touch_every_byte(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

void check_loaded(const std::uint8_t* data, std::size_t size, int width, int height,
                  const ImageBuffer& pixels) {
    if (width < 1 || height < 1) contract_broken("a loaded picture without pixels");
    if (pixels == nullptr) contract_broken("a loaded picture without a buffer");
    if (size < kBitmapHeaderBytes) contract_broken("a picture loaded from a short file");
    const std::int32_t declared_height = read_le32(data + 22);
    if (width != read_le32(data + 18)) contract_broken("width differs from the header");
    if (static_cast<std::int64_t>(height) != std::llabs(declared_height)) {
        contract_broken("height differs from the header");
    }
    volatile unsigned sink =
        touch_every_byte(pixels.get(), static_cast<std::size_t>(width) * height * 3);
    (void)sink;
}

// Only a picture whose size does not fit the reader's 32-bit limits is "out of memory":
// every smaller one that a fuzz input can hold fits the fuzzer's memory many times over.
void check_out_of_memory(const std::uint8_t* data, std::size_t size) {
    if (size < kBitmapHeaderBytes) contract_broken("out of memory without a header");
    const std::int64_t width = read_le32(data + 18);
    const std::int64_t rows = std::llabs(read_le32(data + 22));
    const std::int64_t row_size = (read_le16(data + 28) * width + 31) / 32 * 4;
    if (rows <= INT32_MAX && row_size <= INT32_MAX && width * rows <= INT32_MAX / 3) {
        contract_broken("out of memory for a picture that fits");
    }
}

int stream_bitmap_rows(std::FILE* stream, DecodedPicture& picture, const RowSink* sink) {
    return read_bitmap_picture(stream, picture, sink);
}

// The rows streamed against the whole picture with its alpha values.
void check_bitmap_rows(const std::uint8_t* data, std::size_t size) {
    std::FILE* stream = open_memory_stream(data, size);
    if (stream == nullptr) contract_broken("no memory stream");
    DecodedPicture whole;
    const int status = read_bitmap_picture(stream, whole);
    std::fclose(stream);
    check_streamed_rows(stream_bitmap_rows, data, size, status, whole);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty stream is still a stream; fmemopen wants at least one byte of storage.
    static std::uint8_t empty[1];
    std::FILE* stream = size == 0 ? fmemopen(empty, 1, "rb")
                                  : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr) contract_broken("fmemopen failed");
    if (size == 0) (void)std::fgetc(stream);  // at the end: nothing left to read

    int width = -1;
    int height = -1;
    ImageBuffer pixels;
    const int status = read_bitmap_stream(stream, width, height, pixels);
    std::fclose(stream);
    if (status == 0) {
        check_loaded(data, size, width, height, pixels);
    } else if (status < kPictureOutOfMemory || status > kPictureReadError) {
        // A stream is open already, so "cannot open" is no answer either.
        contract_broken("a status the reader does not give");
    } else if (pixels != nullptr) {
        contract_broken("a failed load handed over a buffer");
    } else if (status == kPictureOutOfMemory) {
        check_out_of_memory(data, size);
    }
    check_bitmap_rows(data, size);
    return 0;
}
