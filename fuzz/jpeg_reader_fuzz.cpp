// The JPEG reader on arbitrary bytes (see picture_fuzz.h), at full size and, for inputs of
// an odd length, at the largest reduction it can take.
#include "common/pictures/picture_formats.h"
#include "fuzz/picture_fuzz.h"

namespace {

int read_jpeg_reduced(std::FILE* stream, DecodedPicture& picture) {
    return read_jpeg_picture(stream, picture, {1, 1});
}

int read_jpeg_whole(std::FILE* stream, DecodedPicture& picture) {
    return read_jpeg_picture(stream, picture);
}

int stream_jpeg_reduced(std::FILE* stream, DecodedPicture& picture, const RowSink* sink) {
    return read_jpeg_picture(stream, picture, {1, 1}, sink);
}

int stream_jpeg_whole(std::FILE* stream, DecodedPicture& picture, const RowSink* sink) {
    return read_jpeg_picture(stream, picture, {}, sink);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool reduced = size % 2 != 0;
    return fuzz_picture_reader(reduced ? read_jpeg_reduced : read_jpeg_whole, data, size,
                               reduced ? stream_jpeg_reduced : stream_jpeg_whole);
}
