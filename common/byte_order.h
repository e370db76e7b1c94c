#pragma once

#include <cstdint>

// Little-endian field access for the bitmap headers.

// The 16-bit value of bytes[0..1], sign-extended (0xFFFF reads as -1).
int read_le16(const std::uint8_t* bytes);
// The 32-bit value of bytes[0..3] as a signed int.
std::int32_t read_le32(const std::uint8_t* bytes);
// Stores value into bytes[0..3], lowest byte first.
void write_le32(std::uint8_t* bytes, std::uint32_t value);
