#pragma once

// The length of an open file, found by seeking, with 64-bit offsets on every system.

#include <cstdint>
#include <cstdio>

// Seeking and telling with 64-bit offsets. Windows keeps 32-bit offsets in fseeko and
// ftello, so there the 64-bit forms are called by name.
inline int seek_stream(std::FILE* stream, std::int64_t offset, int origin) {
#if defined(_WIN32)
    return fseeko64(stream, offset, origin);
#else
    return fseeko(stream, offset, origin);
#endif
}

inline std::int64_t tell_stream(std::FILE* stream) {
#if defined(_WIN32)
    return ftello64(stream);
#else
    return ftello(stream);
#endif
}

// The stream's length in bytes, found by seeking to its end and back to where it was; -1
// when the stream cannot seek (a pipe, a terminal).
inline std::int64_t stream_length(std::FILE* stream) {
    const std::int64_t here = tell_stream(stream);
    if (here < 0 || seek_stream(stream, 0, SEEK_END) != 0) return -1;
    const std::int64_t length = tell_stream(stream);
    if (seek_stream(stream, here, SEEK_SET) != 0) return -1;
    return length;
}
