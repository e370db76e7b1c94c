// Memory streams where the C library has no stream over memory: a temporary file holding
// a copy of the bytes.

#include "common/pictures/memory_stream.h"

std::FILE* open_memory_stream(const std::uint8_t* bytes, std::size_t length) {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    if (std::fwrite(bytes, 1, length, stream) != length || std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
