// zvunpack's conversion of one file argument: the whole source read in one piece, its
// tiles expanded, and the bitmap written through the output helper, with the console line
// that reports it.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/byte_order.h"
#include "common/image_buffer.h"
#include "common/options.h"
#include "common/pictures/bitmap.h"
#include "common/pictures/picture_formats.h"
#include "common/pictures/picture_reader.h"
#include "common/platform/derived_destination.h"
#include "common/platform/file_handle.h"
#include "common/platform/file_length.h"
#include "common/platform/output_file.h"
#include "common/platform/paths.h"
#if defined(ZV_WITH_PNG)
#include "common/pictures/png_writer.h"
#endif
#include "common/screen_image.h"
#include "zvunpack/decoder.h"

namespace {

inline constexpr int kIndexBitsPerPixel = 4;
inline constexpr std::int64_t kIndexBitmapHeaderBytes = kBitmapHeaderBytes + 4 * kPaletteEntries;
inline constexpr std::int32_t kWrittenPixelsPerMetre = 1512;

// The written bitmap keeps its size and height in signed 32-bit header fields; a file
// whose bitmap would not fit them is refused like any other bad length.
bool bitmap_fits_header(const ScreenFileLayout& layout) {
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    const std::int64_t room = (limit - kIndexBitmapHeaderBytes) / index_row_bytes(layout.width);
    return layout.height <= room;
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
bool written_by_zvunpack(std::FILE* stream, std::int64_t length) {
    std::uint8_t header[kBitmapHeaderBytes];
    return std::fread(header, 1, kBitmapHeaderBytes, stream) == kBitmapHeaderBytes &&
           written_by_zvunpack(header, length);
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

int write_picture(const std::string& destination, const UnpackOutput& output,
                  const ScreenFileLayout& layout, const std::uint8_t* picture,
                  const PaletteTable& palette, OutputRefusal& refusal) {
    const int height = static_cast<int>(layout.height);
    const std::string& opened = name_to_open(destination, output.streams.output);
#if defined(ZV_WITH_PNG)
    if (output.kind == PictureKind::png ||
        (output.kind == PictureKind::by_name && names_png(destination))) {
        return write_indexed_png(opened.c_str(), layout.width, height, picture, palette.data(),
                                 &refusal);
    }
#endif
    return write_bitmap(opened.c_str(), kIndexBitsPerPixel, kPaletteEntries, layout.width,
                        layout.width, height, picture, palette.data(), &refusal);
}

int writer_status(int status) {
    if (status == 0) return 0;
    return status == kPictureCannotCreate ? kDecodeCannotCreate : kDecodeWriteError;
}

// The longest file whose bitmap fits the header: whole pairs of tiles, 160 lines of
// 240 bytes each.
constexpr std::int64_t kLongestScreenFile =
    2 *
    ((std::numeric_limits<std::int32_t>::max() - kIndexBitmapHeaderBytes) / (kAreaWidth / 2) /
     kTileHeight) *
    kTileBytes;

// A source that cannot be sought (a pipe) tells its length only at its end: it is read
// into memory first, up to the longest length there is.
int read_unseekable_screen_file(std::FILE* source, ScreenFileLayout& layout, ByteBuffer& bytes) {
    ByteBuffer buffer;
    std::size_t length = 0;
    const int status =
        read_whole_stream(source, static_cast<std::size_t>(kLongestScreenFile), buffer, length);
    if (status == kPictureReadError) return kDecodeReadError;
    if (status != 0) return kDecodeOutOfMemory;
    const std::optional<ScreenFileLayout> found =
        screen_file_layout(static_cast<std::int64_t>(length));
    if (!found || !bitmap_fits_header(*found)) return kDecodeBadLength;
    layout = *found;
    bytes = std::move(buffer);
    return 0;
}

// Reads the whole source in one piece; layout and bytes are set only on success. The
// source is closed on return, before any destination is created, so a destination that
// names the source replaces it only with the finished bitmap.
int read_screen_file(const std::string& name, ScreenFileLayout& layout, ByteBuffer& bytes) {
    const FileHandle source(std::fopen(name.c_str(), "rb"));
    if (source == nullptr) return kDecodeNotFound;
    const std::int64_t length = stream_length(source.get());
    if (length < 0) return read_unseekable_screen_file(source.get(), layout, bytes);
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

int decode_screen_file(const FileArgument& names, bool derived, const PaletteTable& palette,
                       const WrittenFiles& written, const UnpackOutput& output,
                       OutputRefusal& refusal) {
    ScreenFileLayout layout{};
    ByteBuffer file_bytes;
    const int read_status =
        read_screen_file(name_to_open(names.source, output.streams.input), layout, file_bytes);
    if (read_status != 0) return read_status;
    if (derived &&
        !derived_destination_free(names.destination, written, written_by_zvunpack, refusal)) {
        return refusal.reason == RefusalReason::not_ours ? kDecodeNotOurs : kDecodeCannotCreate;
    }
    const auto picture_size =
        static_cast<std::size_t>(layout.height * index_row_bytes(layout.width));
    const ByteBuffer picture = allocate_buffer(picture_size);
    if (picture == nullptr) return kDecodeOutOfMemory;
    // Colour number 0 wherever no tile lies: the right half of an odd last band. Every other
    // byte is written by a tile.
    if (layout.tiles > 1 && layout.tiles % 2 != 0) std::memset(picture.get(), 0, picture_size);
    expand_tiles(file_bytes.get(), layout, picture.get());
    return writer_status(
        write_picture(names.destination, output, layout, picture.get(), palette, refusal));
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

}  // namespace

int convert_screen_file(const char* argument, const PaletteTable& palette, WrittenFiles& written,
                        const UnpackOutput& output) {
    const FileArgument names = split_file_argument(argument, ".bmp");
    std::printf("Converting %s to %s... ", names.source.c_str(), names.destination.c_str());
    std::fflush(stdout);
    const bool derived =
        std::strchr(argument, ',') == nullptr && names.destination != kStandardStreamName;
    OutputRefusal refusal;
    const bool device = is_device_source(name_to_open(names.source, output.streams.input));
    const int status = device
                           ? kDecodeNotFound
                           : decode_screen_file(names, derived, palette, written, output, refusal);
    std::printf("%s\n", result_text(status));
    std::fflush(stdout);
    if (device)
        std::fprintf(stderr, "zvunpack: cannot read %s: it is a device\n", names.source.c_str());
    if (status == kDecodeCannotCreate && refusal.error != 0) {
        std::fprintf(stderr, "zvunpack: %s\n",
                     describe_refusal(names.destination, refusal, "zvunpack").c_str());
    }
    if (status == 0) {
        remember_written(written, name_to_open(names.destination, output.streams.output),
                         names.source);
    }
    return status;
}
