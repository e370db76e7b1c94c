#pragma once

// The length of an open file, found by seeking, with 64-bit offsets on every system.

#include <cstdint>
#include <cstdio>

// Seeking and telling with 64-bit offsets, as fseeko and ftello where their offsets are
// 64 bits wide (file_length_posix.cpp), and through their 64-bit forms on Windows, which
// keeps 32-bit offsets in fseeko and ftello (file_length_win32.cpp).
int seek_stream(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t tell_stream(std::FILE* stream);

// The stream's length in bytes, found by seeking to its end and back to where it was; -1
// when the stream cannot seek (a pipe, a terminal).
std::int64_t stream_length(std::FILE* stream);
