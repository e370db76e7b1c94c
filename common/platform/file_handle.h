#pragma once

#include <cstdio>
#include <memory>

#include "common/image_buffer.h"

struct FileCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Outputs are written in pieces of 64 KB. Inputs are read in pieces of 16 KB: each page of
// a buffer is a page fault in a fresh process, and a reader that skips rows reads whole
// buffers for the few bytes it keeps of them. Whole runs on bitmaps were quicker with 8,
// 16 or 32 KB than with 64, and JPEG and PNG pictures took the same time (the figures are
// in docs/performance.md, "Whole runs: the fixed costs").
constexpr std::size_t kOutputBufferBytes = 1 << 16;
constexpr std::size_t kInputBufferBytes = 1 << 14;

// Gives the stream a buffer of that size: the C library takes a size only together with a
// buffer of the caller's, and otherwise keeps 4 KB. The buffer must outlive the stream;
// without memory for it the stream keeps its own. Call it before the first read or write.
inline ByteBuffer attach_stream_buffer(std::FILE* stream, std::size_t bytes) {
    ByteBuffer buffer = allocate_buffer(bytes);
    if (buffer != nullptr)
        std::setvbuf(stream, reinterpret_cast<char*>(buffer.get()), _IOFBF, bytes);
    return buffer;
}
