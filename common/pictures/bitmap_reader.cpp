// The bitmap reader: uncompressed 1-, 4-, 8- and 24-bit pictures, 16- and 32-bit pictures
// with or without bit fields, and 8- and 4-bit run-length pictures.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"
#include "common/pictures/bitmap.h"
#include "common/pictures/picture.h"
#include "common/pictures/picture_rows.h"
#include "common/platform/file_handle.h"
#include "common/platform/file_length.h"

namespace {

constexpr int kMinimumInfoHeaderBytes = 40;
constexpr int kMaximumTableEntries = 256;
constexpr int kMaskedInfoHeaderBytes = 52;
constexpr int kAlphaMaskInfoHeaderBytes = 56;
constexpr std::int64_t kMostPixelsPerRunLengthByte = 1024;

constexpr std::int32_t kUncompressed = 0;
constexpr std::int32_t kRunLength8 = 1;
constexpr std::int32_t kRunLength4 = 2;
constexpr std::int32_t kBitFields = 3;
constexpr std::int32_t kAlphaBitFields = 6;

// Red, green, blue per entry; entries the file does not give stay black.
using ReaderColourTable = std::array<std::uint8_t, 3 * kMaximumTableEntries>;

struct BitmapHeader {
    std::int32_t pixel_offset;
    std::int32_t info_size;
    std::int32_t width;
    std::int32_t height;
    int bits_per_pixel;
    std::int32_t colours_used;
    std::int32_t compression;
};

bool is_run_length(const BitmapHeader& header) {
    return header.compression == kRunLength8 || header.compression == kRunLength4;
}

bool is_indexed(const BitmapHeader& header) {
    return header.bits_per_pixel <= 8;
}

// The depths each compression is read with.
bool layout_supported(int bits, std::int32_t compression) {
    switch (compression) {
        case kUncompressed:
            return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case kRunLength8:
            return bits == 8;
        case kRunLength4:
            return bits == 4;
        case kBitFields:
        case kAlphaBitFields:
            return bits == 16 || bits == 32;
        default:
            return false;
    }
}

// The first failing check of the fixed header decides the status.
int check_header(const std::uint8_t* bytes, BitmapHeader& header) {
    if (bytes[0] != 'B' || bytes[1] != 'M') return kPictureNotBitmap;
    header.info_size = read_le32(bytes + 14);
    // Smaller (older) headers do not hold the fields at the offsets read below.
    if (header.info_size < kMinimumInfoHeaderBytes) return kPictureIncompatible;
    if (read_le16(bytes + 26) != 1) return kPictureIncompatible;
    header.compression = read_le32(bytes + 30);
    header.pixel_offset = read_le32(bytes + 10);
    header.width = read_le32(bytes + 18);
    header.height = read_le32(bytes + 22);
    header.bits_per_pixel = read_le16(bytes + 28);
    header.colours_used = read_le32(bytes + 46);
    if (header.width <= 0 || header.height == 0) return kPictureIncompatible;
    if (!layout_supported(header.bits_per_pixel, header.compression)) return kPictureIncompatible;
    return 0;
}

int table_entries_to_read(const BitmapHeader& header) {
    if (header.colours_used > kMaximumTableEntries) return kMaximumTableEntries;
    if (header.colours_used == 0) return 1 << header.bits_per_pixel;
    if (header.colours_used < 0) return 0;
    return header.colours_used;
}

int read_colour_table(std::FILE* stream, const BitmapHeader& header, ReaderColourTable& table) {
    if (std::fseek(stream, 14L + header.info_size, SEEK_SET) != 0) return kPictureReadError;
    table.fill(0);
    const int entries = table_entries_to_read(header);
    for (int entry = 0; entry < entries; ++entry) {
        std::uint8_t bgrx[4];
        if (std::fread(bgrx, 1, 4, stream) != 4) return kPictureReadError;
        table[3 * entry] = bgrx[2];
        table[3 * entry + 1] = bgrx[1];
        table[3 * entry + 2] = bgrx[0];
    }
    return 0;
}

void expand_indexed_row(const std::uint8_t* row, int width, int bits,
                        const ReaderColourTable& table, std::uint8_t* target) {
    for (int x = 0; x < width; ++x) {
        int index;
        if (bits == 8) {
            index = row[x];
        } else if (bits == 4) {
            index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        } else {
            index = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        target[3 * x] = table[3 * index + 2];
        target[3 * x + 1] = table[3 * index + 1];
        target[3 * x + 2] = table[3 * index];
    }
}

// Where a 16- or 32-bit pixel keeps a channel, and how far its values reach.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;  // 0 for an empty mask
};

// Red, green, blue, alpha.
struct ChannelMasks {
    std::array<Channel, 4> channels{};
    bool has_alpha = false;
};

Channel make_channel(std::uint32_t mask) {
    Channel channel;
    channel.mask = mask;
    if (mask == 0) return channel;
    while (((mask >> channel.shift) & 1u) == 0)
        ++channel.shift;
    channel.maximum = mask >> channel.shift;
    return channel;
}

// A channel's value scaled to 0..255, truncated as the common decoders do; an empty colour
// mask gives 0, an empty alpha mask full opacity.
std::uint8_t channel_value(const Channel& channel, std::uint32_t pixel, std::uint8_t empty) {
    if (channel.maximum == 0) return empty;
    const std::uint32_t value = (pixel & channel.mask) >> channel.shift;
    if (channel.maximum == 255) return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>(std::uint64_t{value} * 255 / channel.maximum);
}

void set_masks(ChannelMasks& masks, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
               std::uint32_t alpha) {
    masks.channels = {make_channel(red), make_channel(green), make_channel(blue),
                      make_channel(alpha)};
    masks.has_alpha = alpha != 0;
}

// Bit fields follow a 40-byte header, or sit in a longer header at its offsets 40 to 55.
int read_bit_fields(std::FILE* stream, const BitmapHeader& header, std::uint32_t (&fields)[4]) {
    const bool in_header = header.info_size >= kMaskedInfoHeaderBytes;
    const long position = in_header ? 14L + kMinimumInfoHeaderBytes : 14L + header.info_size;
    int count = header.compression == kAlphaBitFields ? 4 : 3;
    if (in_header) count = header.info_size >= kAlphaMaskInfoHeaderBytes ? 4 : 3;
    if (std::fseek(stream, position, SEEK_SET) != 0) return kPictureReadError;
    for (int i = 0; i < count; ++i) {
        std::uint8_t bytes[4];
        if (std::fread(bytes, 1, 4, stream) != 4) return kPictureReadError;
        fields[i] = static_cast<std::uint32_t>(read_le32(bytes));
    }
    return 0;
}

// Without bit fields a 16-bit pixel is 5-5-5 and a 32-bit pixel ignores its top byte. With
// them, a 32-bit picture whose four masks are all empty is blue, green, red, alpha, as the
// common decoders read such files; an alpha mask is used at either depth.
int read_channel_masks(std::FILE* stream, const BitmapHeader& header, ChannelMasks& masks) {
    const bool wide = header.bits_per_pixel == 32;
    if (header.compression == kUncompressed) {
        if (wide) set_masks(masks, 0xFF0000, 0xFF00, 0xFF, 0);
        if (!wide) set_masks(masks, 0x7C00, 0x3E0, 0x1F, 0);
        return 0;
    }
    std::uint32_t fields[4] = {0, 0, 0, 0};
    if (const int status = read_bit_fields(stream, header, fields); status != 0) return status;
    if (wide && (fields[0] | fields[1] | fields[2] | fields[3]) == 0) {
        set_masks(masks, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        return 0;
    }
    set_masks(masks, fields[0], fields[1], fields[2], fields[3]);
    return 0;
}

// Pixel x of a stored row of 16- or 32-bit pixels.
std::uint32_t masked_pixel(const std::uint8_t* row, int x, int bits) {
    const std::uint8_t* source = row + x * (bits / 8);
    std::uint32_t pixel = source[0] | static_cast<std::uint32_t>(source[1]) << 8;
    if (bits == 32) {
        pixel |= static_cast<std::uint32_t>(source[2]) << 16;
        pixel |= static_cast<std::uint32_t>(source[3]) << 24;
    }
    return pixel;
}

void expand_masked_row(const std::uint8_t* row, int width, int bits, const ChannelMasks& masks,
                       std::uint8_t* target, std::uint8_t* alpha) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = masked_pixel(row, x, bits);
        const unsigned a = masks.has_alpha ? channel_value(masks.channels[3], pixel, 255) : 255;
        for (int c = 0; c < 3; ++c) {
            target[3 * x + 2 - c] = channel_value(masks.channels[c], pixel, 0);
        }
        if (alpha != nullptr) alpha[x] = static_cast<std::uint8_t>(a);
    }
}

// Programs that fill the reserved bits with zeros write alpha that is 0 in every pixel;
// browsers read such a picture as opaque, and so does this reader. The rows are read from
// the stream's position, which is then restored; the scan ends at the first pixel with
// alpha, in the first row for nearly every picture that has it.
int find_alpha(std::FILE* stream, const BitmapHeader& header, std::size_t row_size, int rows,
               ChannelMasks& masks) {
    const long start = std::ftell(stream);
    const ByteBuffer row = allocate_buffer(row_size);
    if (start < 0) return kPictureReadError;
    if (row == nullptr) return kPictureOutOfMemory;
    const std::uint32_t alpha_mask = masks.channels[3].mask;
    bool found = false;
    for (int stored = 0; stored < rows && !found; ++stored) {
        if (std::fread(row.get(), 1, row_size, stream) != row_size) return kPictureReadError;
        for (int x = 0; x < header.width && !found; ++x)
            found = (masked_pixel(row.get(), x, header.bits_per_pixel) & alpha_mask) != 0;
    }
    masks.has_alpha = found;
    return std::fseek(stream, start, SEEK_SET) == 0 ? 0 : kPictureReadError;
}

struct RowDecoding {
    const ReaderColourTable* table;
    const ChannelMasks* masks;
};

// The leading columns of a stored row of an indexed or a bit-field picture as blue, green
// and red bytes, with their alpha values where the picture has them.
void expand_row(const BitmapHeader& header, const RowDecoding& decoding, const std::uint8_t* row,
                int columns, std::uint8_t* colours, std::uint8_t* alpha) {
    if (is_indexed(header)) {
        expand_indexed_row(row, columns, header.bits_per_pixel, *decoding.table, colours);
    } else {
        expand_masked_row(row, columns, header.bits_per_pixel, *decoding.masks, colours, alpha);
    }
}

int read_pixel_rows(std::FILE* stream, const BitmapHeader& header, const RowDecoding& decoding,
                    std::size_t row_size, int height, bool top_down, DecodedPicture& picture) {
    const ByteBuffer row = allocate_buffer(row_size);
    if (row == nullptr) return kPictureOutOfMemory;
    const std::size_t pixel_count = static_cast<std::size_t>(header.width) * height;
    picture.pixels = allocate_buffer(pixel_count * 3);
    if (picture.pixels == nullptr) return kPictureOutOfMemory;
    if (decoding.masks->has_alpha) {
        picture.alpha = allocate_buffer(pixel_count);
        if (picture.alpha == nullptr) return kPictureOutOfMemory;
    }
    const std::size_t target_stride = static_cast<std::size_t>(header.width) * 3;
    for (int stored = 0; stored < height; ++stored) {
        const int picture_row = top_down ? stored : height - 1 - stored;
        std::uint8_t* target = picture.pixels.get() + picture_row * target_stride;
        if (header.bits_per_pixel == 24) {
            // The pixels go straight into the picture; only the padding passes the row buffer.
            const std::size_t padding = row_size - target_stride;
            if (std::fread(target, 1, target_stride, stream) != target_stride ||
                std::fread(row.get(), 1, padding, stream) != padding) {
                return kPictureReadError;
            }
            continue;
        }
        if (std::fread(row.get(), 1, row_size, stream) != row_size) return kPictureReadError;
        std::uint8_t* alpha =
            picture.alpha == nullptr
                ? nullptr
                : picture.alpha.get() + static_cast<std::size_t>(picture_row) * header.width;
        expand_row(header, decoding, row.get(), header.width, target, alpha);
    }
    return 0;
}

// The rows handed on to a sink: only the leading pixels it takes, and only the rows it
// wants; the others are passed over, as the file was already found long enough for them.
int stream_pixel_rows(std::FILE* stream, const BitmapHeader& header, const RowDecoding& decoding,
                      std::size_t row_size, int height, bool top_down, const RowSink& sink) {
    RowLayout layout;
    layout.width = header.width;
    layout.height = height;
    layout.has_alpha = decoding.masks->has_alpha;
    layout.last_row_first = !top_down;
    const int columns = sink.start(sink.user, layout);
    if (columns <= 0) return kPictureOutOfMemory;
    const ByteBuffer row = allocate_buffer(row_size);
    const ImageBuffer colours = allocate_buffer(static_cast<std::size_t>(columns) * 3);
    const ByteBuffer alpha = layout.has_alpha ? allocate_buffer(columns) : nullptr;
    if (row == nullptr || colours == nullptr || (layout.has_alpha && alpha == nullptr)) {
        return kPictureOutOfMemory;
    }
    // The rows passed over are skipped in one seek: the C library reads the block it seeks
    // into, and rows apart by less than its buffer would all be read.
    std::int64_t skipped = 0;
    for (int stored = 0; stored < height; ++stored) {
        const int picture_row = top_down ? stored : height - 1 - stored;
        if (!sink.wants(sink.user, picture_row)) {
            skipped += static_cast<std::int64_t>(row_size);
            continue;
        }
        if (skipped != 0 && seek_stream(stream, skipped, SEEK_CUR) != 0) return kPictureReadError;
        skipped = 0;
        if (std::fread(row.get(), 1, row_size, stream) != row_size) return kPictureReadError;
        const std::uint8_t* decoded = colours.get();
        if (header.bits_per_pixel == 24) {
            decoded = row.get();
        } else {
            expand_row(header, decoding, row.get(), columns, colours.get(), alpha.get());
        }
        sink.take(sink.user, picture_row, decoded, alpha.get());
    }
    return 0;
}

// Streamed, the indices are kept a stored line at a time and each line is handed on once
// the stream has moved past it; a position never moves back.
struct RunLengthLines {
    const RowSink* sink;
    const ReaderColourTable* table;
    std::uint8_t* indices;  // one stored line
    std::uint8_t* colours;
    int width;
    int height;
    int columns;
    bool top_down;
    std::int64_t line = 0;  // the stored line the indices hold
};

// Encoders code the padding pixels of a stored line too; a run begins at most in the
// padding (under 8 pixels) and covers at most 255 pixels, so this holds what passes a
// line's end.
constexpr int kMostHeldPixels = 8 + 255;

// Colour-table indices of a run-length picture in stored order. The line being coded is
// tracked apart from the column, which may pass the line's end: what a run puts there is
// held back, dropped at an end-of-line code or a delta, and taken as the start of the next
// lines when a run begins past the line's padding (a line ended without a code, which some
// files rely on). Every pixel the stream skips or leaves out keeps index 0.
struct RunLengthDecoder {
    std::FILE* stream;
    std::uint8_t* indices;  // the whole picture's, or null when streamed into lines
    std::int64_t width;
    std::int64_t total;
    std::int64_t padded_width;  // the pixels a stored line holds with its padding
    bool four_bits;
    RunLengthLines* lines = nullptr;
    std::int64_t line = 0;    // the stored line the last run began on
    std::int64_t column = 0;  // in that line; from width on, the pixels are held
    std::array<std::uint8_t, kMostHeldPixels> held{};
    std::int64_t stream_bytes = 0;
};

// Hands on the lines before the given one; the lines the stream passed without an index
// keep index 0.
void hand_on_lines_before(RunLengthLines& lines, std::int64_t line) {
    for (; lines.line < line && lines.line < lines.height; ++lines.line) {
        const int stored = static_cast<int>(lines.line);
        const int picture_row = lines.top_down ? stored : lines.height - 1 - stored;
        if (lines.sink->wants(lines.sink->user, picture_row)) {
            expand_indexed_row(lines.indices, lines.columns, 8, *lines.table, lines.colours);
            lines.sink->take(lines.sink->user, picture_row, lines.colours, nullptr);
        }
        std::memset(lines.indices, 0, static_cast<std::size_t>(lines.width));
    }
}

int next_byte(RunLengthDecoder& decoder) {
    const int byte = std::fgetc(decoder.stream);
    if (byte != EOF) ++decoder.stream_bytes;
    return byte;
}

// The pixels of the picture are filled from the first on; none is stored twice.
void store_index(RunLengthDecoder& decoder, std::int64_t position, std::uint8_t index) {
    if (position >= decoder.total) return;
    if (decoder.lines == nullptr) {
        decoder.indices[position] = index;
        return;
    }
    hand_on_lines_before(*decoder.lines, position / decoder.width);
    decoder.lines->indices[position % decoder.width] = index;
}

void put_index(RunLengthDecoder& decoder, int index) {
    const auto value = static_cast<std::uint8_t>(index);
    if (decoder.column < decoder.width) {
        store_index(decoder, decoder.line * decoder.width + decoder.column, value);
    } else if (decoder.column - decoder.width < kMostHeldPixels) {
        decoder.held[decoder.column - decoder.width] = value;
    }
    ++decoder.column;
}

// The line ended without a code: the held pixels begin the lines after it.
void end_line_without_code(RunLengthDecoder& decoder) {
    const std::int64_t next_line = (decoder.line + 1) * decoder.width;
    const std::int64_t held =
        std::min<std::int64_t>(decoder.column - decoder.width, kMostHeldPixels);
    for (std::int64_t i = 0; i < held; ++i)
        store_index(decoder, next_line + i, decoder.held[i]);
    decoder.line += decoder.column / decoder.width;
    decoder.column %= decoder.width;
}

// A run that begins past the padding of its line begins the next line.
void begin_run(RunLengthDecoder& decoder) {
    if (decoder.column >= decoder.padded_width) end_line_without_code(decoder);
}

// Where the pixels coded so far end, counted along the stored lines; held pixels drop out.
std::int64_t coded_end(const RunLengthDecoder& decoder) {
    return decoder.line * decoder.width + std::min(decoder.column, decoder.width);
}

void move_to(RunLengthDecoder& decoder, std::int64_t position) {
    decoder.line = position / decoder.width;
    decoder.column = position % decoder.width;
}

void encoded_run(RunLengthDecoder& decoder, int count, int value) {
    begin_run(decoder);
    for (int i = 0; i < count; ++i) {
        const int index = !decoder.four_bits ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F);
        put_index(decoder, index);
    }
}

// False when the stream ends inside the run.
bool absolute_run(RunLengthDecoder& decoder, int count) {
    begin_run(decoder);
    const int bytes = decoder.four_bits ? (count + 1) / 2 : count;
    int produced = 0;
    for (int i = 0; i < bytes; ++i) {
        const int value = next_byte(decoder);
        if (value == EOF) return false;
        if (!decoder.four_bits) {
            put_index(decoder, value);
            continue;
        }
        put_index(decoder, value >> 4);
        if (++produced < count) put_index(decoder, value & 0x0F);
        ++produced;
    }
    // Absolute runs end on a 16-bit boundary.
    if (bytes % 2 != 0 && next_byte(decoder) == EOF) return coded_end(decoder) >= decoder.total;
    return true;
}

enum class EscapeResult { kContinue, kEnd, kCutShort };

EscapeResult escape(RunLengthDecoder& decoder, int code) {
    if (code == 0) {
        move_to(decoder, (decoder.line + 1) * decoder.width);
        return EscapeResult::kContinue;
    }
    if (code == 1) {
        end_line_without_code(decoder);
        return EscapeResult::kEnd;
    }
    if (code == 2) {
        const int right = next_byte(decoder);
        const int up = next_byte(decoder);
        if (right == EOF || up == EOF) return EscapeResult::kCutShort;
        move_to(decoder, coded_end(decoder) + right + up * decoder.width);
        return EscapeResult::kContinue;
    }
    return absolute_run(decoder, code) ? EscapeResult::kContinue : EscapeResult::kCutShort;
}

// A stream that ends before the picture is complete and without its end code is cut short.
int decode_run_lengths(RunLengthDecoder& decoder) {
    while (coded_end(decoder) < decoder.total) {
        const int count = next_byte(decoder);
        const int value = next_byte(decoder);
        if (count == EOF || value == EOF) return kPictureReadError;
        if (count > 0) {
            encoded_run(decoder, count, value);
            continue;
        }
        const EscapeResult result = escape(decoder, value);
        if (result == EscapeResult::kEnd) break;
        if (result == EscapeResult::kCutShort && coded_end(decoder) < decoder.total) {
            return kPictureReadError;
        }
    }
    return 0;
}

// A stored line is padded to a multiple of 32 bits.
std::int64_t padded_line_pixels(const BitmapHeader& header) {
    const std::int64_t bits = header.bits_per_pixel;
    return (bits * header.width + 31) / 32 * 32 / bits;
}

// The bytes of a run-length stream that code pixels (runs, absolute runs, line ends) up to
// its end code: padding after it and moves over pixels (deltas) vouch for nothing. Counting
// stops once there are enough, so that at most a 1024th of the pixels' count is read; the
// stream is left where it was.
bool codes_vouch_for(std::FILE* stream, const BitmapHeader& header, std::int64_t pixel_count) {
    const std::int64_t enough =
        (pixel_count + kMostPixelsPerRunLengthByte - 1) / kMostPixelsPerRunLengthByte;
    const std::int64_t start = tell_stream(stream);
    std::int64_t used = 0;
    while (start >= 0 && used < enough) {
        const int count = std::fgetc(stream);
        const int code = std::fgetc(stream);
        if (count == EOF || code == EOF || (count == 0 && code == 1)) break;
        if (count == 0 && code == 2) {
            if (std::fgetc(stream) == EOF || std::fgetc(stream) == EOF) break;
            continue;
        }
        if (count == 0 && code > 2) {
            const int bytes = header.compression == kRunLength4 ? (code + 1) / 2 : code;
            if (seek_stream(stream, bytes + bytes % 2, SEEK_CUR) != 0) break;
            used += bytes + bytes % 2;
        }
        used += 2;
    }
    return start >= 0 && seek_stream(stream, start, SEEK_SET) == 0 && used >= enough;
}

int stream_run_length_rows(std::FILE* stream, const BitmapHeader& header,
                           const ReaderColourTable& table, int height, bool top_down,
                           const RowSink& sink) {
    RowLayout layout;
    layout.width = header.width;
    layout.height = height;
    layout.last_row_first = !top_down;
    const int columns = sink.start(sink.user, layout);
    if (columns <= 0) return kPictureOutOfMemory;
    const ByteBuffer indices = allocate_buffer(static_cast<std::size_t>(header.width));
    const ImageBuffer colours = allocate_buffer(static_cast<std::size_t>(columns) * 3);
    if (indices == nullptr || colours == nullptr) return kPictureOutOfMemory;
    std::memset(indices.get(), 0, static_cast<std::size_t>(header.width));
    RunLengthLines lines{&sink,        &table, indices.get(), colours.get(),
                         header.width, height, columns,       top_down};
    RunLengthDecoder decoder{stream,
                             nullptr,
                             header.width,
                             static_cast<std::int64_t>(header.width) * height,
                             padded_line_pixels(header),
                             header.compression == kRunLength4,
                             &lines};
    if (const int status = decode_run_lengths(decoder); status != 0) return status;
    hand_on_lines_before(lines, height);
    return 0;
}

int read_run_length_rows(std::FILE* stream, const BitmapHeader& header,
                         const ReaderColourTable& table, int height, bool top_down,
                         DecodedPicture& picture) {
    const std::size_t pixel_count = static_cast<std::size_t>(header.width) * height;
    const ByteBuffer indices = allocate_buffer(pixel_count);
    if (indices == nullptr) return kPictureOutOfMemory;
    picture.pixels = allocate_buffer(pixel_count * 3);
    if (picture.pixels == nullptr) return kPictureOutOfMemory;
    std::memset(indices.get(), 0, pixel_count);
    RunLengthDecoder decoder{stream,
                             indices.get(),
                             header.width,
                             static_cast<std::int64_t>(pixel_count),
                             padded_line_pixels(header),
                             header.compression == kRunLength4};
    if (const int status = decode_run_lengths(decoder); status != 0) return status;
    const std::size_t target_stride = static_cast<std::size_t>(header.width) * 3;
    for (int stored = 0; stored < height; ++stored) {
        const int picture_row = top_down ? stored : height - 1 - stored;
        expand_indexed_row(indices.get() + static_cast<std::size_t>(stored) * header.width,
                           header.width, 8, table,
                           picture.pixels.get() + picture_row * target_stride);
    }
    return 0;
}

}  // namespace

int read_bitmap_picture(std::FILE* stream, DecodedPicture& picture, const RowSink* sink) {
    std::uint8_t bytes[kBitmapHeaderBytes];
    if (std::fread(bytes, 1, kBitmapHeaderBytes, stream) != kBitmapHeaderBytes) {
        return kPictureReadError;
    }
    BitmapHeader header{};
    if (const int status = check_header(bytes, header); status != 0) return status;

    ReaderColourTable table{};
    ChannelMasks masks{};
    if (is_indexed(header)) {
        if (const int status = read_colour_table(stream, header, table); status != 0) return status;
    } else if (header.bits_per_pixel != 24) {
        if (const int status = read_channel_masks(stream, header, masks); status != 0)
            return status;
    }
    if (std::fseek(stream, header.pixel_offset, SEEK_SET) != 0) return kPictureReadError;

    // A negative height stores the rows top-down.
    const bool top_down = header.height < 0;
    const std::int64_t rows = top_down ? -static_cast<std::int64_t>(header.height) : header.height;
    const std::int64_t row_size =
        (header.bits_per_pixel * static_cast<std::int64_t>(header.width) + 31) / 32 * 4;
    // Width and rows each fit 32 bits, so their product fits 64; times 3 it might not.
    const std::int64_t pixel_count = static_cast<std::int64_t>(header.width) * rows;
    if (rows > INT32_MAX || row_size > INT32_MAX || pixel_count > INT32_MAX / 3)
        return kPictureOutOfMemory;

    DecodedPicture decoded;
    int status = 0;
    if (is_run_length(header)) {
        // A run of 255 pixels takes two bytes, and editors code every pixel and end every
        // line, so their streams hold at most 128 pixels a byte; a stream whose codes are far
        // fewer for the pixels it declares is cut short, and nothing of the picture's size is
        // allocated.
        if (!codes_vouch_for(stream, header, pixel_count)) return kPictureReadError;
        if (sink != nullptr) {
            return stream_run_length_rows(stream, header, table, static_cast<int>(rows), top_down,
                                          *sink);
        }
        status =
            read_run_length_rows(stream, header, table, static_cast<int>(rows), top_down, decoded);
    } else {
        // A file too short for the rows it declares fails before anything is allocated.
        const std::int64_t length = stream_length(stream);
        if (length < 0 || length - header.pixel_offset < row_size * rows) return kPictureReadError;
        if (masks.has_alpha) {
            status = find_alpha(stream, header, static_cast<std::size_t>(row_size),
                                static_cast<int>(rows), masks);
            if (status != 0) return status;
        }
        if (sink != nullptr) {
            return stream_pixel_rows(stream, header, {&table, &masks},
                                     static_cast<std::size_t>(row_size), static_cast<int>(rows),
                                     top_down, *sink);
        }
        status =
            read_pixel_rows(stream, header, {&table, &masks}, static_cast<std::size_t>(row_size),
                            static_cast<int>(rows), top_down, decoded);
    }
    if (status != 0) return status;
    decoded.width = header.width;
    decoded.height = static_cast<int>(rows);
    picture = std::move(decoded);
    return 0;
}

int read_bitmap_stream(std::FILE* stream, int& width, int& height, ImageBuffer& pixels) {
    DecodedPicture picture;
    const int status = read_bitmap_picture(stream, picture);
    if (status != 0) return status;
    width = picture.width;
    height = picture.height;
    pixels = std::move(picture.pixels);
    return 0;
}

int read_bitmap(const char* path, int& width, int& height, ImageBuffer& pixels) {
    // Declared before the stream, so that it is released after the stream is closed.
    ImageBuffer buffer;
    const FileHandle stream(std::fopen(path, "rb"));
    if (stream == nullptr) return kPictureCannotOpen;
    buffer = attach_stream_buffer(stream.get(), kInputBufferBytes);
    return read_bitmap_stream(stream.get(), width, height, pixels);
}
