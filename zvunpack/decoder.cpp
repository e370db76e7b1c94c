#include "zvunpack/decoder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/bitmap.h"
#include "common/file_handle.h"
#include "common/image_buffer.h"
#include "common/paths.h"
#include "common/screen_image.h"

namespace {

inline constexpr int kCellSize = 8;
inline constexpr int kCellsPerRow = kCharacterRowBytes / kCellSize;
inline constexpr int kFirstPictureCell = kHiddenCellBytes / kCellSize;
inline constexpr int kCharacterRows = kTileHeight / kCellSize;
inline constexpr int kIndexBitsPerPixel = 4;
inline constexpr std::int64_t kIndexBitmapHeaderBytes = kBitmapHeaderBytes + 4 * kPaletteEntries;

// Two pixels share a byte, so a row of the IndexImage is half its width in bytes.
std::int64_t index_row_bytes(std::int64_t width) {
    return width / 2;
}

// The written bitmap keeps its size and height in signed 32-bit header fields; a file
// whose bitmap would not fit them is refused like any other bad length.
bool bitmap_fits_header(const ScreenFileLayout& layout) {
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    const std::int64_t room = (limit - kIndexBitmapHeaderBytes) / index_row_bytes(layout.width);
    return layout.height <= room;
}

// The length by seeking to the end; -1 when the stream cannot tell it.
std::int64_t stream_length(std::FILE* stream) {
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    const std::int64_t length = ftello(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0) return -1;
    return length;
}

void expand_tiles(const std::uint8_t* file_bytes, const ScreenFileLayout& layout,
                  std::uint8_t* picture) {
    const std::int64_t row_bytes = index_row_bytes(layout.width);
    for (std::int64_t tile = 0; tile < layout.tiles; ++tile) {
        const TilePlacement place = screen_tile_placement(layout, tile);
        std::uint8_t* target = picture + place.line * row_bytes + place.column / 2;
        expand_tile(file_bytes + place.pattern_offset, file_bytes + place.colour_offset, target,
                    layout.width);
    }
}

int writer_status(int status) {
    if (status == 0) return 0;
    return status == kBitmapCannotCreate ? kDecodeCannotCreate : kDecodeWriteError;
}

// Reads the whole source in one piece; layout and bytes are set only on success. The
// source is closed on return, before any destination is created, so a destination that
// names the source replaces it only with the finished bitmap.
int read_screen_file(const std::string& name, ScreenFileLayout& layout, ByteBuffer& bytes) {
    const FileHandle source(std::fopen(name.c_str(), "rb"));
    if (source == nullptr) return kDecodeNotFound;
    const std::int64_t length = stream_length(source.get());
    const std::optional<ScreenFileLayout> found = screen_file_layout(length);
    if (!found || !bitmap_fits_header(*found)) return kDecodeBadLength;
    const auto size = static_cast<std::size_t>(length);
    ByteBuffer buffer = allocate_buffer(size);
    if (buffer == nullptr) return kDecodeOutOfMemory;
    if (std::fread(buffer.get(), 1, size, source.get()) != size) return kDecodeReadError;
    layout = *found;
    bytes = std::move(buffer);
    return 0;
}

int decode_screen_file(const FileArgument& names, const PaletteTable& palette) {
    ScreenFileLayout layout{};
    ByteBuffer file_bytes;
    const int read_status = read_screen_file(names.source, layout, file_bytes);
    if (read_status != 0) return read_status;
    const auto picture_size =
        static_cast<std::size_t>(layout.height * index_row_bytes(layout.width));
    const ByteBuffer picture = allocate_buffer(picture_size);
    if (picture == nullptr) return kDecodeOutOfMemory;
    // Colour number 0 wherever no tile lies: the right half of an odd last band. Every other
    // byte is written by a tile.
    if (layout.tiles > 1 && layout.tiles % 2 != 0) std::memset(picture.get(), 0, picture_size);
    expand_tiles(file_bytes.get(), layout, picture.get());
    return writer_status(
        write_bitmap(names.destination.c_str(), kIndexBitsPerPixel, kPaletteEntries, layout.width,
                     layout.width, static_cast<int>(layout.height), picture.get(), palette.data()));
}

const char* result_text(int status) {
    switch (status) {
        case 0:
            return "OK";
        case kDecodeCannotCreate:
            return "FAILED: Cannot open output file";
        case kDecodeWriteError:
            return "FAILED: Write error";
        case kDecodeNotFound:
            return "FAILED: File not found";
        case kDecodeReadError:
            return "FAILED: Read error";
        case kDecodeBadLength:
            return "FAILED: Filelength is invalid";
        case kDecodeOutOfMemory:
        default:
            return "FAILED: Out of memory";
    }
}

// For each pattern byte, the pixels it sets as nibbles of the 4 bytes that hold its 8 pixels
// in an IndexImage row: bits 8i..8i+7 are byte i, whose high nibble is the left pixel.
using PatternMasks = std::array<std::uint32_t, 256>;

constexpr PatternMasks build_pattern_masks() {
    PatternMasks masks{};
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        for (int k = 0; k < kCellSize; ++k) {
            if ((pattern & (0x80u >> k)) == 0) continue;
            const int shift = 8 * (k / 2) + (k % 2 == 0 ? 4 : 0);
            masks[pattern] |= 0xFu << shift;
        }
    }
    return masks;
}

constexpr PatternMasks kPatternMasks = build_pattern_masks();

// A colour number in all eight nibbles.
constexpr std::uint32_t repeated(unsigned colour) {
    return colour * 0x11111111u;
}

}  // namespace

// A cell line is 8 pixels, 4 bytes, made at once from its pattern's nibble mask.
void expand_cell(const std::uint8_t* patterns, const std::uint8_t* colours, std::uint8_t* target,
                 int image_width) {
    const std::int64_t row_bytes = index_row_bytes(image_width);
    for (int line = 0; line < kCellSize; ++line) {
        const std::uint32_t mask = kPatternMasks[patterns[line]];
        const std::uint32_t set = repeated(colours[line] >> 4);
        const std::uint32_t clear = repeated(colours[line] & 0x0Fu);
        const std::uint32_t pixels = (set & mask) | (clear & ~mask);
        std::uint8_t* bytes = target + line * row_bytes;
        bytes[0] = static_cast<std::uint8_t>(pixels);
        bytes[1] = static_cast<std::uint8_t>(pixels >> 8);
        bytes[2] = static_cast<std::uint8_t>(pixels >> 16);
        bytes[3] = static_cast<std::uint8_t>(pixels >> 24);
    }
}

void expand_tile(const std::uint8_t* pattern_plane, const std::uint8_t* colour_plane,
                 std::uint8_t* target, int image_width) {
    const std::int64_t row_bytes = index_row_bytes(image_width);
    for (int row = 0; row < kCharacterRows; ++row) {
        std::uint8_t* row_target = target + row * kCellSize * row_bytes;
        // Cells 0 and 1 of a character row carry no picture pixels.
        for (int cell = kFirstPictureCell; cell < kCellsPerRow; ++cell) {
            const int offset = row * kCharacterRowBytes + cell * kCellSize;
            std::uint8_t* cell_target = row_target + (cell - kFirstPictureCell) * kCellSize / 2;
            expand_cell(pattern_plane + offset, colour_plane + offset, cell_target, image_width);
        }
    }
}

int convert_screen_file(const char* argument, const PaletteTable& palette) {
    const FileArgument names = split_file_argument(argument, ".bmp");
    std::printf("Converting %s to %s... ", names.source.c_str(), names.destination.c_str());
    std::fflush(stdout);
    const int status = decode_screen_file(names, palette);
    std::printf("%s\n", result_text(status));
    std::fflush(stdout);
    return status;
}
