/*
 * Writes a picture as an uncompressed BMP file. write_bitmap opens the output, works out the row
 * sizes, then sends header, colour table and pixel rows in that order, because the data offset in
 * the header counts on the table lying directly before the pixels. The output is committed only
 * after all three are written; a failed write returns before that.
 */
#include <array>
#include <cstdint>

#include "common/byte_order.h"
#include "common/pictures/bitmap.h"
#include "common/platform/output_file.h"

namespace {

constexpr std::uint32_t kPixelsPerMetre = 1512;

std::array<std::uint8_t, kBitmapHeaderBytes> make_header(int bits_per_pixel, int palette_entries,
                                                         int width, int height, int stride) {
    std::array<std::uint8_t, kBitmapHeaderBytes> header{};
    // Each palette entry takes four bytes in the file, so 256 entries put the pixels 1024 bytes
    // past the header.
    const auto data_offset = static_cast<std::uint32_t>(kBitmapHeaderBytes + 4 * palette_entries);
    header[0] = 'B';
    header[1] = 'M';
    write_le32(&header[2], static_cast<std::uint32_t>(height) * static_cast<std::uint32_t>(stride) +
                               data_offset);
    write_le32(&header[10], data_offset);
    write_le32(&header[14], 40);
    write_le32(&header[18], static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom up, the order write_rows stores them in.
    write_le32(&header[22], static_cast<std::uint32_t>(height));
    header[26] = 1;
    header[28] = static_cast<std::uint8_t>(bits_per_pixel);
    write_le32(&header[38], kPixelsPerMetre);
    write_le32(&header[42], kPixelsPerMetre);
    write_le32(&header[46], static_cast<std::uint32_t>(palette_entries));
    write_le32(&header[50], static_cast<std::uint32_t>(palette_entries));
    return header;
}

bool write_colour_table(std::FILE* stream, int palette_entries, const std::uint8_t* palette) {
    for (int entry = 0; entry < palette_entries; ++entry) {
        const std::uint8_t* rgb = palette + 3 * entry;
        // The palette holds red, green, blue triples; the file wants blue, green, red and a zero
        // byte.
        if (std::fputc(rgb[2], stream) == EOF || std::fputc(rgb[1], stream) == EOF ||
            std::fputc(rgb[0], stream) == EOF || std::fputc(0, stream) == EOF) {
            return false;
        }
    }
    return true;
}

bool write_rows(std::FILE* stream, int height, std::size_t data_length, int padding,
                std::size_t source_length, const std::uint8_t* pixels) {
    for (int row = height - 1; row >= 0; --row) {
        const std::uint8_t* source = pixels + static_cast<std::size_t>(row) * source_length;
        if (std::fwrite(source, 1, data_length, stream) != data_length) return false;
        for (int pad = 0; pad < padding; ++pad) {
            if (std::fputc(0, stream) == EOF) return false;
        }
    }
    return true;
}

}  // namespace

int write_bitmap(const char* path, int bits_per_pixel, int palette_entries, int pitch, int width,
                 int height, const std::uint8_t* pixels, const std::uint8_t* palette,
                 OutputRefusal* refusal) {
    OutputHandle output = open_output_file(path, refusal);
    if (output == nullptr) return kPictureCannotCreate;

    // Rounds up to whole bytes, in 64 bits so that the product cannot overflow: 10 pixels of 1 bit
    // take 2 bytes.
    const std::int64_t data_length = (static_cast<std::int64_t>(width) * bits_per_pixel + 7) / 8;
    // BMP rows end on a four-byte boundary: 15 data bytes get 1 of padding, 16 get none.
    const int padding = static_cast<int>((4 - data_length % 4) % 4);
    // The pitch counts pixels, not bytes; what a source row holds beyond the width is skipped.
    const std::int64_t source_length = (static_cast<std::int64_t>(pitch) * bits_per_pixel + 7) / 8;
    const auto header = make_header(bits_per_pixel, palette_entries, width, height,
                                    static_cast<int>(data_length + padding));

    std::FILE* stream = output->stream;
    if (std::fwrite(header.data(), 1, header.size(), stream) != header.size() ||
        !write_colour_table(stream, palette_entries, palette) ||
        !write_rows(stream, height, static_cast<std::size_t>(data_length), padding,
                    static_cast<std::size_t>(source_length), pixels)) {
        return kPictureWriteError;
    }
    return commit_output_file(std::move(output)) ? 0 : kPictureWriteError;
}
