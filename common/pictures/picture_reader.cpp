// Finding the kind of a picture from its first bytes, and reading input that cannot be
// sought into memory.

#include "common/pictures/picture_reader.h"

#include <cstdint>
#include <cstring>

#include "common/pictures/bitmap.h"
#include "common/pictures/memory_stream.h"
#include "common/pictures/picture_formats.h"
#include "common/platform/file_handle.h"
#include "common/platform/file_length.h"

namespace {

// A bitmap at the size limit fits this with room to spare.
constexpr std::size_t kMaximumInputBytes = INT32_MAX;
// WebP needs the most bytes to recognise: four of RIFF, four of length and four of WEBP. The other
// kinds are settled by fewer.
constexpr std::size_t kSignatureBytes = 12;

enum class PictureKind { kBitmapOrUnknown, kPng, kJpeg, kWebp, kGif, kTiff };

// Each test checks count first, because a short file leaves the tail of the caller's array unset.
// Three bytes can still match JPEG, while an empty file matches nothing and falls through to
// kBitmapOrUnknown.
PictureKind kind_of(const std::uint8_t* bytes, std::size_t count) {
    static const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (count >= 8 && std::memcmp(bytes, kPngSignature, 8) == 0) return PictureKind::kPng;
    if (count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return PictureKind::kJpeg;
    }
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so the match passes over
    // them.
    if (count >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
        std::memcmp(bytes + 8, "WEBP", 4) == 0) {
        return PictureKind::kWebp;
    }
    if (count >= 6 &&
        (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0)) {
        return PictureKind::kGif;
    }
    if (count >= 4 &&
        (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0)) {
        return PictureKind::kTiff;
    }
    return PictureKind::kBitmapOrUnknown;
}

bool is_seekable(std::FILE* stream) {
    return stream_length(stream) >= 0;
}

// sink may be null: the picture is then decoded whole whatever its kind.
int read_any_kind(std::FILE* stream, DecodedPicture& picture, const DecodeReduction& reduction,
                  const RowSink* sink) {
    std::uint8_t signature[kSignatureBytes];
    const std::size_t count = std::fread(signature, 1, kSignatureBytes, stream);
    // The readers expect the start of the file, so the bytes read for the signature are given back
    // by seeking. The seek also clears the end-of-file mark that a file shorter than 12 bytes has
    // set.
    if (std::fseek(stream, 0, SEEK_SET) != 0) return kPictureReadError;
    switch (kind_of(signature, count)) {
        // A kind left out of this build is known and not read.
        case PictureKind::kPng:
#if defined(ZV_WITH_PNG)
            return read_png_picture(stream, picture, sink);
#else
            return kPictureIncompatible;
#endif
        case PictureKind::kJpeg:
#if defined(ZV_WITH_JPEG)
            return read_jpeg_picture(stream, picture, reduction, sink);
#else
            (void)reduction;
            return kPictureIncompatible;
#endif
        case PictureKind::kWebp:
#if defined(ZV_WITH_WEBP)
            return read_webp_picture(stream, picture);
#else
            return kPictureIncompatible;
#endif
        case PictureKind::kGif:
#if defined(ZV_WITH_GIF)
            return read_gif_picture(stream, picture);
#else
            return kPictureIncompatible;
#endif
        case PictureKind::kTiff:
#if defined(ZV_WITH_TIFF)
            return read_tiff_picture(stream, picture);
#else
            // A build without a TIFF reader reports it as it reports any file it does not know.
            return read_bitmap_picture(stream, picture, sink);
#endif
        case PictureKind::kBitmapOrUnknown:
        default:
            // kind_of has no test for a bitmap's own signature, so files of no known kind arrive
            // here too, and the status of the bitmap reader is what their caller gets.
            return read_bitmap_picture(stream, picture, sink);
    }
}

int read_from_memory(std::FILE* source, DecodedPicture& picture, const DecodeReduction& reduction,
                     const RowSink* sink) {
    ByteBuffer bytes;
    std::size_t length = 0;
    const int status = read_whole_stream(source, kMaximumInputBytes, bytes, length);
    if (status != 0) return status;
    // Declared after bytes, so the stream is closed before the memory it may be reading in place
    // is released.
    const FileHandle stream(open_memory_stream(bytes.get(), length));
    if (stream == nullptr) return kPictureOutOfMemory;
    return read_any_kind(stream.get(), picture, reduction, sink);
}

int read_path(const char* path, DecodedPicture& picture, const DecodeReduction& reduction,
              const RowSink* sink) {
    // Declared before the stream, so that it is released after the stream is closed.
    ByteBuffer buffer;
    const FileHandle stream(std::fopen(path, "rb"));
    if (stream == nullptr) return kPictureCannotOpen;
    buffer = attach_stream_buffer(stream.get(), kInputBufferBytes);
    // Decided before read_any_kind, which has to seek back after reading the signature.
    if (!is_seekable(stream.get())) return read_from_memory(stream.get(), picture, reduction, sink);
    return read_any_kind(stream.get(), picture, reduction, sink);
}

}  // namespace

int read_whole_stream(std::FILE* stream, std::size_t limit, ByteBuffer& bytes,
                      std::size_t& length) {
    std::size_t capacity = 1 << 16;
    std::size_t used = 0;
    ByteBuffer buffer = allocate_buffer(capacity);
    if (buffer == nullptr) return kPictureOutOfMemory;
    for (;;) {
        used += std::fread(buffer.get() + used, 1, capacity - used, stream);
        if (used < capacity) break;
        if (capacity >= limit) return kPictureOutOfMemory;
        // The last size is limit + 1, so that an input of exactly limit bytes leaves one byte
        // unfilled and ends the loop, while a longer one fills it and is refused. With a limit of
        // 2147483647 the buffer doubles from 65536 up to 1073741824, then grows to 2147483648.
        const std::size_t larger = capacity > limit / 2 ? limit + 1 : capacity * 2;
        ByteBuffer grown = allocate_buffer(larger);
        if (grown == nullptr) return kPictureOutOfMemory;
        std::memcpy(grown.get(), buffer.get(), used);
        buffer = std::move(grown);
        capacity = larger;
    }
    if (std::ferror(stream)) return kPictureReadError;
    // Matters when limit is below the first capacity: with a limit of 1000, an input of 5000 bytes
    // ends the loop in the first buffer and is refused here.
    if (used > limit) return kPictureOutOfMemory;
    bytes = std::move(buffer);
    length = used;
    return 0;
}

// The pixels must be taken in ascending order: pixel 2 is read from bytes 8 to 11 and written to
// bytes 6 to 8, which pixels 0 to 2 have already given up. The buffer keeps its size, with stale
// bytes after the first 3 * count.
void compact_bgra_picture(std::uint8_t* pixels, std::size_t count, std::uint8_t* alpha) {
    // Pixel i moves from 4i to 3i, never over a pixel still to be read.
    for (std::size_t i = 0; i < count; ++i) {
        store_bgra_row(pixels + 4 * i, 1, pixels + 3 * i, alpha == nullptr ? nullptr : alpha + i);
    }
}

int read_picture_stream(std::FILE* stream, DecodedPicture& picture,
                        const DecodeReduction& reduction) {
    return read_any_kind(stream, picture, reduction, nullptr);
}

int read_picture(const char* path, DecodedPicture& picture, const DecodeReduction& reduction) {
    return read_path(path, picture, reduction, nullptr);
}

int read_picture_rows(const char* path, const RowSink& sink, DecodedPicture& picture,
                      const DecodeReduction& reduction) {
    // The readers get the address of the caller's sink, so it must stay alive until this call
    // returns.
    return read_path(path, picture, reduction, &sink);
}
