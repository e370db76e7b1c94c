#pragma once

// The length of an open file, found by seeking, with 64-bit offsets on every system.

#include <cstdint>
#include <cstdio>

// The stream's length in bytes, found by seeking to its end and back to where it was; -1
// when the stream cannot seek (a pipe, a terminal). Windows keeps 32-bit offsets in
// fseeko and ftello, so there the 64-bit forms are called by name.
inline std::int64_t stream_length(std::FILE* stream) {
#if defined(_WIN32)
    const auto seek = [](std::FILE* file, std::int64_t offset, int origin) {
        return fseeko64(file, offset, origin);
    };
    const auto tell = [](std::FILE* file) -> std::int64_t { return ftello64(file); };
#else
    const auto seek = [](std::FILE* file, std::int64_t offset, int origin) {
        return fseeko(file, offset, origin);
    };
    const auto tell = [](std::FILE* file) -> std::int64_t { return ftello(file); };
#endif
    const std::int64_t here = tell(stream);
    if (here < 0 || seek(stream, 0, SEEK_END) != 0) return -1;
    const std::int64_t length = tell(stream);
    if (seek(stream, here, SEEK_SET) != 0) return -1;
    return length;
}
