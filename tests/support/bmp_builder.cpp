/*
 * Lays out Windows bitmap files in memory from a BmpFields description. build_bmp joins header
 * space, colour table, gap and rows, writes the header fields over the front, then applies the
 * overrides and last the cut. The other public functions prepare a BmpFields: truecolour_fields
 * slices flat pixels into rows, and indexed_fields packs its rows through pack_index_row. The
 * fields are not checked against each other, which lets a test declare a size its rows do not
 * have.
 */
#include "support/bmp_builder.h"

#include <algorithm>

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::int32_t kFixedInfoBytes = 40;
constexpr std::uint32_t kPixelsPerMetre = 2835;

// Grows bytes with zeros when the field ends past them, so an override may lie beyond the end of
// the file. A size of 2 stores only the low 16 bits of value.
void put_le(std::string& bytes, std::size_t offset, int size, std::uint32_t value) {
    if (bytes.size() < offset + static_cast<std::size_t>(size)) {
        bytes.resize(offset + static_cast<std::size_t>(size), '\0');
    }
    for (int i = 0; i < size; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

// Rounds up to a multiple of 4: a 6-byte row gives 9 / 4 * 4 = 8, and 8 stays 8.
std::size_t padded_length(std::size_t length) {
    return (length + 3) / 4 * 4;
}

std::string stored_rows(const BmpFields& fields) {
    std::vector<std::vector<std::uint8_t>> rows = fields.rows;
    if (fields.height > 0) std::reverse(rows.begin(), rows.end());
    std::string data;
    for (const std::vector<std::uint8_t>& row : rows) {
        data.append(row.begin(), row.end());
        // The padding follows from the bytes the row really has, not from the declared width, so
        // rows of the wrong length are stored as they are.
        data.append(padded_length(row.size()) - row.size(), static_cast<char>(fields.padding_byte));
    }
    return data;
}

std::string colour_table(const std::vector<BmpColour>& palette) {
    std::string table;
    for (const BmpColour& colour : palette) {
        table += static_cast<char>(colour.blue);
        table += static_cast<char>(colour.green);
        table += static_cast<char>(colour.red);
        table += '\0';
    }
    return table;
}

// Call it once everything else is in bytes, because the file size field is taken from
// bytes.size(). Negative fields keep their two's complement bits: a height of -2 is stored as FE
// FF FF FF.
void fill_headers(std::string& bytes, const BmpFields& fields, std::size_t pixel_offset,
                  std::size_t pixel_bytes) {
    const std::int32_t colours_used =
        fields.colours_used.value_or(static_cast<std::int32_t>(fields.palette.size()));
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_le(bytes, 2, 4, static_cast<std::uint32_t>(bytes.size()));
    put_le(bytes, 10, 4, static_cast<std::uint32_t>(pixel_offset));
    put_le(bytes, 14, 4, static_cast<std::uint32_t>(fields.info_header_size));
    put_le(bytes, 18, 4, static_cast<std::uint32_t>(fields.width));
    put_le(bytes, 22, 4, static_cast<std::uint32_t>(fields.height));
    put_le(bytes, 26, 2, static_cast<std::uint32_t>(fields.planes));
    put_le(bytes, 28, 2, static_cast<std::uint32_t>(fields.bits_per_pixel));
    put_le(bytes, 30, 4, static_cast<std::uint32_t>(fields.compression));
    put_le(bytes, 34, 4, static_cast<std::uint32_t>(pixel_bytes));
    put_le(bytes, 38, 4, kPixelsPerMetre);
    put_le(bytes, 42, 4, kPixelsPerMetre);
    put_le(bytes, 46, 4, static_cast<std::uint32_t>(colours_used));
}

}  // namespace

std::string build_bmp(const BmpFields& fields) {
    // A declared size below 40 still reserves 40 bytes, since fill_headers writes up to byte 50 of
    // the file. It also keeps a negative size from turning into a huge unsigned one.
    const std::size_t info_bytes =
        static_cast<std::size_t>(std::max(fields.info_header_size, kFixedInfoBytes));
    const std::string table = colour_table(fields.palette);
    const std::string pixels = stored_rows(fields);
    const std::size_t pixel_offset =
        kFileHeaderBytes + info_bytes + table.size() + fields.gap_before_pixels;

    std::string bytes(kFileHeaderBytes + info_bytes, '\0');
    bytes += table;
    bytes.append(fields.gap_before_pixels, '\0');
    bytes += pixels;
    fill_headers(bytes, fields, pixel_offset, pixels.size());
    // Applied after fill_headers so that they win over the computed fields; where two overlap, the
    // later one stays.
    for (const BmpFieldOverride& field : fields.overrides) {
        put_le(bytes, field.offset, field.size, field.value);
    }
    // The cut comes last, so the size fields still tell the full length. A limit at or above that
    // length changes nothing.
    if (fields.truncate_to && *fields.truncate_to < bytes.size()) bytes.resize(*fields.truncate_to);
    return bytes;
}

// The row length is rounded up to whole bytes, and unused low bits stay 0. The indices are not
// masked, so each must fit in bits_per_pixel or it spills into its neighbour.
std::vector<std::uint8_t> pack_index_row(int bits_per_pixel, const std::vector<int>& indices) {
    const int per_byte = 8 / bits_per_pixel;
    std::vector<std::uint8_t> row((indices.size() + per_byte - 1) / per_byte, 0);
    for (std::size_t x = 0; x < indices.size(); ++x) {
        // At 4 bits, pixel 0 is shifted by 4 and pixel 1 by 0; at 1 bit, pixel 1 is shifted by 8 -
        // 2 = 6, giving 0x40 for index 1.
        const int shift = 8 - bits_per_pixel * (static_cast<int>(x % per_byte) + 1);
        row[x / per_byte] = static_cast<std::uint8_t>(row[x / per_byte] | (indices[x] << shift));
    }
    return row;
}

BmpFields truecolour_fields(int width, int height, const std::vector<std::uint8_t>& bgr_top_down) {
    BmpFields fields;
    fields.width = width;
    fields.height = height;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        // The slices are not bounds-checked: bgr_top_down must hold at least width x height x 3
        // bytes.
        const auto start = bgr_top_down.begin() + static_cast<std::ptrdiff_t>(y * row_bytes);
        fields.rows.emplace_back(start, start + static_cast<std::ptrdiff_t>(row_bytes));
    }
    return fields;
}

BmpFields palette_fields(int bits_per_pixel, int width, int height,
                         const std::vector<BmpColour>& palette) {
    BmpFields fields;
    fields.bits_per_pixel = bits_per_pixel;
    fields.width = width;
    fields.height = height;
    fields.palette = palette;
    return fields;
}

BmpFields indexed_fields(int bits_per_pixel, int width, int height,
                         const std::vector<BmpColour>& palette,
                         const std::vector<int>& indices_top_down) {
    BmpFields fields = palette_fields(bits_per_pixel, width, height, palette);
    for (int y = 0; y < height; ++y) {
        const auto start = indices_top_down.begin() + static_cast<std::ptrdiff_t>(y) * width;
        fields.rows.push_back(
            pack_index_row(bits_per_pixel, std::vector<int>(start, start + width)));
    }
    return fields;
}

std::string make_24bit_bmp(int width, int height, const std::vector<std::uint8_t>& bgr_top_down) {
    return build_bmp(truecolour_fields(width, height, bgr_top_down));
}

std::string make_indexed_bmp(int bits_per_pixel, int width, int height,
                             const std::vector<BmpColour>& palette,
                             const std::vector<int>& indices_top_down) {
    return build_bmp(indexed_fields(bits_per_pixel, width, height, palette, indices_top_down));
}
