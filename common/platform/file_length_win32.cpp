// Seeking with 64-bit offsets on Windows, whose fseeko and ftello keep 32-bit offsets: their
// 64-bit forms, by name.
#include "common/platform/file_length.h"

int seek_stream(std::FILE* stream, std::int64_t offset, int origin) {
    return fseeko64(stream, offset, origin);
}

std::int64_t tell_stream(std::FILE* stream) {
    return ftello64(stream);
}
