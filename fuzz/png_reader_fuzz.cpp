// The PNG reader on arbitrary bytes (see picture_fuzz.h).
#include "common/pictures/picture_formats.h"
#include "fuzz/picture_fuzz.h"

namespace {

// Without a sink the picture is decoded whole, in the two-argument form PictureReader needs.
int read_png_whole(std::FILE* stream, DecodedPicture& picture) {
    return read_png_picture(stream, picture);
}

int read_png_rows(std::FILE* stream, DecodedPicture& picture, const RowSink* sink) {
    return read_png_picture(stream, picture, sink);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole decode runs first, since its status and pixels are what the streamed rows are then
    // compared with.
    return fuzz_picture_reader(read_png_whole, data, size, read_png_rows);
}
