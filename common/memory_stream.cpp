// Memory streams: fmemopen where the system has it, a temporary file elsewhere.

#include "common/memory_stream.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

std::FILE* open_memory_stream(const std::uint8_t* bytes, std::size_t length) {
#if defined(_POSIX_VERSION) && _POSIX_VERSION >= 200809L
    // fmemopen wants at least one byte of storage; an empty stream reads nothing from it.
    static const std::uint8_t kNothing[1] = {0};
    if (length == 0) {
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(kNothing), 1, "rb");
        if (stream != nullptr) (void)std::fgetc(stream);
        return stream;
    }
    return fmemopen(const_cast<std::uint8_t*>(bytes), length, "rb");
#else
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    if (std::fwrite(bytes, 1, length, stream) != length || std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
#endif
}
