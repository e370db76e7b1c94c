#pragma once

// The statuses of every picture reader and writer, the same in both programs: 0 on
// success, otherwise one of these.

// Reading a picture (read_picture, read_bitmap and the readers of the other formats).
inline constexpr int kPictureCannotOpen = -1;
inline constexpr int kPictureReadError = -2;
inline constexpr int kPictureNotBitmap = -3;
inline constexpr int kPictureIncompatible = -4;
inline constexpr int kPictureOutOfMemory = -5;

// Writing a picture (write_bitmap, write_indexed_png).
inline constexpr int kPictureCannotCreate = -1;
inline constexpr int kPictureWriteError = -2;
