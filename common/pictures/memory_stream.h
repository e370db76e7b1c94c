#pragma once

// A stream reading bytes held in memory, for readers that seek in their input when the
// input itself cannot be sought (a pipe, a terminal).

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A stream for binary reading over bytes[0..length), which must outlive it; null when none
// can be made. The caller closes it.
std::FILE* open_memory_stream(const std::uint8_t* bytes, std::size_t length);
