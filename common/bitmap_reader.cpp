/*
 * Turns an uncompressed bitmap into packed blue, green, red rows, top row first. Opening by path
 * only adds a file handle and a stream buffer around the stream reader, which does the work in
 * file order: fixed header, colour table for indexed depths, then pixel rows. The size limits and
 * the file length are checked before the picture is allocated, and the first failing step returns
 * its status. Offsets count from the start of the stream, so the bitmap must begin there.
 */
#include <array>
#include <cstdint>

#include "common/bitmap.h"
#include "common/byte_order.h"
#include "common/file_handle.h"

namespace {

constexpr int kMinimumInfoHeaderBytes = 40;
constexpr int kMaximumTableEntries = 256;

// Red, green, blue per entry; entries the file does not give stay black.
using ReaderColourTable = std::array<std::uint8_t, 3 * kMaximumTableEntries>;

// Fields as stored in the file. The height keeps its sign, which gives the row order, and the
// offset and colour count may still be negative or too large after check_header.
struct BitmapHeader {
    std::int32_t pixel_offset;
    std::int32_t info_size;
    std::int32_t width;
    std::int32_t height;
    int bits_per_pixel;
    std::int32_t colours_used;
};

// The first failing check of the fixed header decides the status.
int check_header(const std::uint8_t* bytes, BitmapHeader& header) {
    if (bytes[0] != 'B' || bytes[1] != 'M') return kBitmapNotBitmap;
    header.info_size = read_le32(bytes + 14);
    // Smaller (older) headers do not hold the fields at the offsets read below.
    if (header.info_size < kMinimumInfoHeaderBytes) return kBitmapIncompatible;
    if (read_le16(bytes + 26) != 1) return kBitmapIncompatible;
    if (read_le32(bytes + 30) != 0) return kBitmapIncompatible;
    header.pixel_offset = read_le32(bytes + 10);
    header.width = read_le32(bytes + 18);
    header.height = read_le32(bytes + 22);
    header.bits_per_pixel = read_le16(bytes + 28);
    header.colours_used = read_le32(bytes + 46);
    if (header.width <= 0 || header.height == 0) return kBitmapIncompatible;
    const int bits = header.bits_per_pixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return kBitmapIncompatible;
    return 0;
}

// A count of 0 means the full table for the depth, so 4 bits give 1 << 4 = 16 entries. Larger
// counts are cut to 256 to fit the table, and a negative count reads none, leaving every colour
// black.
int table_entries_to_read(const BitmapHeader& header) {
    if (header.colours_used > kMaximumTableEntries) return kMaximumTableEntries;
    if (header.colours_used == 0) return 1 << header.bits_per_pixel;
    if (header.colours_used < 0) return 0;
    return header.colours_used;
}

int read_colour_table(std::FILE* stream, const BitmapHeader& header, ReaderColourTable& table) {
    // The table follows the 14-byte file header and the info header, whose size varies, so a
    // longer info header is skipped by its own stated size.
    if (std::fseek(stream, 14L + header.info_size, SEEK_SET) != 0) return kBitmapReadError;
    table.fill(0);
    const int entries = table_entries_to_read(header);
    for (int entry = 0; entry < entries; ++entry) {
        std::uint8_t bgrx[4];
        if (std::fread(bgrx, 1, 4, stream) != 4) return kBitmapReadError;
        // The file stores blue, green, red and a fourth byte that is dropped; the table keeps red
        // first, and expand_indexed_row turns the order round again.
        table[3 * entry] = bgrx[2];
        table[3 * entry + 1] = bgrx[1];
        table[3 * entry + 2] = bgrx[0];
    }
    return 0;
}

// Returns to the starting position, because the caller has already moved to the first pixel row
// and reads from there next.
std::int64_t stream_length(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
    return length;
}

void expand_indexed_row(const std::uint8_t* row, int width, int bits,
                        const ReaderColourTable& table, std::uint8_t* target) {
    for (int x = 0; x < width; ++x) {
        int index;
        if (bits == 8) {
            index = row[x];
        } else if (bits == 4) {
            // The high half of a byte is the left pixel: 0xA3 gives index 10, then 3.
            index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        } else {
            // The top bit is the leftmost pixel: x = 9 takes byte 1 and shifts it by 6.
            index = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        target[3 * x] = table[3 * index + 2];
        target[3 * x + 1] = table[3 * index + 1];
        target[3 * x + 2] = table[3 * index];
    }
}

int read_pixel_rows(std::FILE* stream, const BitmapHeader& header, const ReaderColourTable& table,
                    std::size_t row_size, int height, bool top_down, ImageBuffer& image) {
    const ImageBuffer row = allocate_buffer(row_size);
    if (row == nullptr) return kBitmapOutOfMemory;
    image = allocate_buffer(static_cast<std::size_t>(header.width) * height * 3);
    if (image == nullptr) return kBitmapOutOfMemory;
    const std::size_t target_stride = static_cast<std::size_t>(header.width) * 3;
    for (int stored = 0; stored < height; ++stored) {
        // Bottom-up files store the last picture row first, so with height 3 the stored rows 0, 1,
        // 2 go to picture rows 2, 1, 0.
        const int picture_row = top_down ? stored : height - 1 - stored;
        std::uint8_t* target = image.get() + picture_row * target_stride;
        if (header.bits_per_pixel == 24) {
            // The pixels go straight into the picture; only the padding passes the row buffer.
            const std::size_t padding = row_size - target_stride;
            if (std::fread(target, 1, target_stride, stream) != target_stride ||
                std::fread(row.get(), 1, padding, stream) != padding) {
                return kBitmapReadError;
            }
            continue;
        }
        if (std::fread(row.get(), 1, row_size, stream) != row_size) return kBitmapReadError;
        expand_indexed_row(row.get(), header.width, header.bits_per_pixel, table, target);
    }
    return 0;
}

}  // namespace

int read_bitmap_stream(std::FILE* stream, int& width, int& height, ImageBuffer& pixels) {
    std::uint8_t bytes[kBitmapHeaderBytes];
    if (std::fread(bytes, 1, kBitmapHeaderBytes, stream) != kBitmapHeaderBytes) {
        return kBitmapReadError;
    }
    BitmapHeader header{};
    if (const int status = check_header(bytes, header); status != 0) return status;

    ReaderColourTable table{};
    if (header.bits_per_pixel != 24) {
        if (const int status = read_colour_table(stream, header, table); status != 0) return status;
    }
    if (std::fseek(stream, header.pixel_offset, SEEK_SET) != 0) return kBitmapReadError;

    // A negative height stores the rows top-down.
    const bool top_down = header.height < 0;
    // Widened before negating, since the lowest 32-bit value has no positive counterpart; its 2^31
    // rows are then refused by the limit below.
    const std::int64_t rows = top_down ? -static_cast<std::int64_t>(header.height) : header.height;
    // Stored rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) /
    // 32 * 4 = 12 bytes, of which 9 are pixels and 3 padding.
    const std::int64_t row_size =
        (header.bits_per_pixel * static_cast<std::int64_t>(header.width) + 31) / 32 * 4;
    // Width and rows each fit 32 bits, so their product fits 64; times 3 it might not.
    const std::int64_t pixel_count = static_cast<std::int64_t>(header.width) * rows;
    if (rows > INT32_MAX || row_size > INT32_MAX || pixel_count > INT32_MAX / 3)
        return kBitmapOutOfMemory;
    // A file too short for the rows it declares fails before anything is allocated.
    const std::int64_t length = stream_length(stream);
    if (length < 0 || length - header.pixel_offset < row_size * rows) return kBitmapReadError;

    // The rows go into a local buffer, so a read that fails halfway frees it and leaves the
    // caller's outputs untouched.
    ImageBuffer image;
    const int status = read_pixel_rows(stream, header, table, static_cast<std::size_t>(row_size),
                                       static_cast<int>(rows), top_down, image);
    if (status != 0) return status;
    width = header.width;
    height = static_cast<int>(rows);
    pixels = std::move(image);
    return 0;
}

int read_bitmap(const char* path, int& width, int& height, ImageBuffer& pixels) {
    // Declared before the stream, so that it is released after the stream is closed.
    ImageBuffer buffer;
    const FileHandle stream(std::fopen(path, "rb"));
    if (stream == nullptr) return kBitmapCannotOpen;
    buffer = attach_stream_buffer(stream.get());
    return read_bitmap_stream(stream.get(), width, height, pixels);
}
