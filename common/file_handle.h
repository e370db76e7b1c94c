#pragma once

#include <cstdio>
#include <memory>

#include "common/image_buffer.h"

struct FileCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kStreamBufferBytes = 1 << 16;

// Gives the stream a 64 KB buffer, so that it reads or writes in a few large pieces: the C
// library takes a size only together with a buffer of the caller's, and otherwise keeps
// 4 KB. The buffer must outlive the stream; without memory for it the stream keeps its
// own. Call it before the first read or write.
inline ByteBuffer attach_stream_buffer(std::FILE* stream) {
    ByteBuffer buffer = allocate_buffer(kStreamBufferBytes);
    if (buffer != nullptr) {
        std::setvbuf(stream, reinterpret_cast<char*>(buffer.get()), _IOFBF, kStreamBufferBytes);
    }
    return buffer;
}
