// The GIF reader on arbitrary bytes (see picture_fuzz.h).
#include "common/pictures/picture_formats.h"
#include "fuzz/picture_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_picture_reader(read_gif_picture, data, size);
}
