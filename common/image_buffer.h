#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Bytes of any kind that a program owns: file contents, stream buffers, pictures.
using ByteBuffer = std::unique_ptr<std::uint8_t[]>;

// width x height pixels of blue, green, red bytes, top row first, rows packed.
using ImageBuffer = ByteBuffer;

// A buffer of the given size, or none when the memory cannot be had.
inline ByteBuffer allocate_buffer(std::size_t bytes) {
    return ByteBuffer(new (std::nothrow) std::uint8_t[bytes]);
}
