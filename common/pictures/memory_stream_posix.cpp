// Memory streams on POSIX systems, through fmemopen.

#include "common/pictures/memory_stream.h"

std::FILE* open_memory_stream(const std::uint8_t* bytes, std::size_t length) {
    // fmemopen wants at least one byte of storage; an empty stream reads nothing from it.
    static const std::uint8_t kNothing[1] = {0};
    if (length == 0) {
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(kNothing), 1, "rb");
        if (stream != nullptr) (void)std::fgetc(stream);
        return stream;
    }
    return fmemopen(const_cast<std::uint8_t*>(bytes), length, "rb");
}
