#include "zvunpack/decoder.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/bitmap.h"
#include "common/byte_order.h"
#include "common/file_handle.h"
#include "common/image_buffer.h"
#include "common/paths.h"
#if defined(ZV_WITH_PNG)
#include "common/png_writer.h"
#endif
#include "common/screen_image.h"

namespace {

inline constexpr int kCellSize = 8;
inline constexpr int kCellsPerRow = kCharacterRowBytes / kCellSize;
inline constexpr int kFirstPictureCell = kHiddenCellBytes / kCellSize;
inline constexpr int kCharacterRows = kTileHeight / kCellSize;
inline constexpr int kIndexBitsPerPixel = 4;
inline constexpr std::int64_t kIndexBitmapHeaderBytes = kBitmapHeaderBytes + 4 * kPaletteEntries;
inline constexpr std::int32_t kWrittenPixelsPerMetre = 1512;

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

// True when the bytes are the header of a bitmap in the exact form this program writes, and
// the file is as long as the header says.
bool written_by_zvunpack(const std::uint8_t* header, std::int64_t file_length) {
    const std::int32_t width = read_le32(header + 18);
    const std::int32_t height = read_le32(header + 22);
    if (header[0] != 'B' || header[1] != 'M' || (width != kTileWidth && width != kAreaWidth) ||
        height <= 0 || height % kTileHeight != 0) {
        return false;
    }
    const std::int64_t length = kIndexBitmapHeaderBytes + index_row_bytes(width) * height;
    struct Field {
        int offset;
        std::int64_t value;
    };
    const Field fields[] = {{2, length},
                            {6, 0},
                            {10, kIndexBitmapHeaderBytes},
                            {14, 40},
                            {26, 1 | kIndexBitsPerPixel << 16},
                            {30, 0},
                            {34, 0},
                            {38, kWrittenPixelsPerMetre},
                            {42, kWrittenPixelsPerMetre},
                            {46, kPaletteEntries},
                            {50, kPaletteEntries}};
    for (const Field& field : fields) {
        if (read_le32(header + field.offset) != field.value) return false;
    }
    return file_length == length;
}

// A destination derived from the source name may replace only a file this program wrote:
// anything else there (a photograph the screen file was made from, say) stays.
bool derived_destination_free(const std::string& destination) {
    struct stat status;
    if (stat(destination.c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISREG(status.st_mode)) return false;
    const FileHandle stream(std::fopen(destination.c_str(), "rb"));
    std::uint8_t header[kBitmapHeaderBytes];
    return stream != nullptr &&
           std::fread(header, 1, kBitmapHeaderBytes, stream.get()) == kBitmapHeaderBytes &&
           written_by_zvunpack(header, status.st_size);
}

#if defined(ZV_WITH_PNG)
// Names ending in ".png", in any case.
bool names_png(const std::string& destination) {
    static constexpr char kSuffix[] = ".png";
    const std::size_t length = sizeof kSuffix - 1;
    if (destination.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = destination[destination.size() - length + i];
        if (std::tolower(static_cast<unsigned char>(c)) != kSuffix[i]) return false;
    }
    return true;
}
#endif

int write_picture(const std::string& destination, const ScreenFileLayout& layout,
                  const std::uint8_t* picture, const PaletteTable& palette) {
    const int height = static_cast<int>(layout.height);
#if defined(ZV_WITH_PNG)
    if (names_png(destination)) {
        return write_indexed_png(destination.c_str(), layout.width, height, picture,
                                 palette.data());
    }
#endif
    return write_bitmap(destination.c_str(), kIndexBitsPerPixel, kPaletteEntries, layout.width,
                        layout.width, height, picture, palette.data());
}

int writer_status(int status) {
    if (status == 0) return 0;
    return status == kBitmapCannotCreate ? kDecodeCannotCreate : kDecodeWriteError;
}

// Reads the whole source in one piece; layout and bytes are set only on success. The
// source is closed on return, before any destination is created, so a destination that
// names the source replaces it only with the finished bitmap.
int read_screen_file(const std::string& name, ScreenFileLayout& layout, ImageBuffer& bytes) {
    const FileHandle source(std::fopen(name.c_str(), "rb"));
    if (source == nullptr) return kDecodeNotFound;
    const std::int64_t length = stream_length(source.get());
    const std::optional<ScreenFileLayout> found = screen_file_layout(length);
    if (!found || !bitmap_fits_header(*found)) return kDecodeBadLength;
    const auto size = static_cast<std::size_t>(length);
    ImageBuffer buffer = allocate_buffer(size);
    if (buffer == nullptr) return kDecodeOutOfMemory;
    if (std::fread(buffer.get(), 1, size, source.get()) != size) return kDecodeReadError;
    layout = *found;
    bytes = std::move(buffer);
    return 0;
}

int decode_screen_file(const FileArgument& names, bool derived, const PaletteTable& palette) {
    ScreenFileLayout layout{};
    ImageBuffer file_bytes;
    const int read_status = read_screen_file(names.source, layout, file_bytes);
    if (read_status != 0) return read_status;
    if (derived && !derived_destination_free(names.destination)) return kDecodeNotOurs;
    const auto picture_size =
        static_cast<std::size_t>(layout.height * index_row_bytes(layout.width));
    const ImageBuffer picture = allocate_buffer(picture_size);
    if (picture == nullptr) return kDecodeOutOfMemory;
    // Colour number 0 wherever no tile lies: the right half of an odd last band. Every other
    // byte is written by a tile.
    if (layout.tiles > 1 && layout.tiles % 2 != 0) std::memset(picture.get(), 0, picture_size);
    expand_tiles(file_bytes.get(), layout, picture.get());
    return writer_status(write_picture(names.destination, layout, picture.get(), palette));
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
        case kDecodeNotOurs:
            return "FAILED: Cannot open output file: it exists and zvunpack did not write it "
                   "(to replace it, name it after a comma)";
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
    const bool derived = std::strchr(argument, ',') == nullptr;
    const int status = decode_screen_file(names, derived, palette);
    std::printf("%s\n", result_text(status));
    std::fflush(stdout);
    return status;
}
