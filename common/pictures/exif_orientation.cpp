/*
 * Finds the orientation in an EXIF segment and maps stored pixels to their upright places.
 * exif_orientation walks the entries of the first TIFF directory through a bounds-checking reader
 * and falls back to 1 on anything malformed. Its result can go straight to the other two
 * functions, which treat values outside 2 to 8 as upright.
 */
#include "common/pictures/exif_orientation.h"

#include <cstring>

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kExifHeaderBytes = 6;  // "Exif" and two zero bytes
constexpr std::size_t kEntryBytes = 12;

struct TiffReader {
    const std::uint8_t* bytes;
    std::size_t length;
    bool big_endian;

    bool has(std::size_t offset, std::size_t count) const {
        // Subtracting after the first test keeps a huge offset from wrapping around, as offset +
        // count could.
        return offset <= length && count <= length - offset;
    }
    // Checks no bounds itself, so callers must know the range is there. Bytes 01 12 give 0x0112
    // big-endian, 0x1201 little-endian.
    std::uint32_t value(std::size_t offset, int size) const {
        std::uint32_t result = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint8_t byte = bytes[offset + (big_endian ? i : size - 1 - i)];
            result = result << 8 | byte;
        }
        return result;
    }
};

}  // namespace

int exif_orientation(const std::uint8_t* segment, std::size_t length) {
    // The 8 bytes after the prefix are the TIFF header, which makes the directory offset at 4
    // readable unchecked.
    if (length < kExifHeaderBytes + 8 || std::memcmp(segment, "Exif\0\0", kExifHeaderBytes) != 0) {
        return 1;
    }
    const std::uint8_t* tiff = segment + kExifHeaderBytes;
    const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    const TiffReader reader{tiff, length - kExifHeaderBytes, big_endian};
    const std::size_t directory = reader.value(4, 4);
    if (!reader.has(directory, 2)) return 1;
    const std::size_t entries = reader.value(directory, 2);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + i * kEntryBytes;
        if (!reader.has(entry, kEntryBytes)) return 1;
        if (reader.value(entry, 2) != kOrientationTag) continue;
        if (reader.value(entry + 2, 2) != kShortType) return 1;
        // A short fills the first two bytes of the four-byte value field in either byte order.
        const std::uint32_t orientation = reader.value(entry + 8, 2);
        return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
    }
    return 1;
}

bool orientation_swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

std::size_t upright_index(int orientation, std::size_t x, std::size_t y, std::size_t width,
                          std::size_t height) {
    const std::size_t right = width - 1 - x;
    const std::size_t bottom = height - 1 - y;
    switch (orientation) {
        case 2:
            return y * width + right;
        case 3:
            return bottom * width + right;
        case 4:
            return bottom * width + x;
        case 5:  // transposed: the upright picture is height pixels wide
            return x * height + y;
        case 6:  // turned a quarter clockwise
            // Stored 3 x 2, pixel 0, 0 goes to index 1, the top right of the upright 2 x 3.
            return x * height + bottom;
        case 7:
            return right * height + bottom;
        case 8:  // turned a quarter anticlockwise
            return right * height + y;
        default:
            return y * width + x;
    }
}
