#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// width x height pixels of blue, green, red bytes, top row first, rows packed.
using ImageBuffer = std::unique_ptr<std::uint8_t[]>;

// A buffer of the given size, or none when the memory cannot be had.
inline ImageBuffer allocate_buffer(std::size_t bytes) {
    return ImageBuffer(new (std::nothrow) std::uint8_t[bytes]);
}
