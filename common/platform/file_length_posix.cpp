// Seeking with 64-bit offsets on POSIX systems: fseeko and ftello, with offsets of the
// system's off_t, 64 bits wide on the 64-bit systems the programs are built for.
#include "common/platform/file_length.h"

int seek_stream(std::FILE* stream, std::int64_t offset, int origin) {
    return fseeko(stream, offset, origin);
}

std::int64_t tell_stream(std::FILE* stream) {
    return ftello(stream);
}
