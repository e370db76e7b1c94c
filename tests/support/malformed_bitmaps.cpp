// The malformed bitmaps both the reader's tests and the programs' tests are given: each
// file's bytes and the status it must load with.
#include "support/malformed_bitmaps.h"

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "common/pictures/bitmap.h"

// Builds a table of named bitmap files, each with the status it must load with and, where loading
// succeeds, the expected pixels. A case starts from the fields of a small picture, changes what is
// under test, and is turned into file bytes by refused or loads. The header, size and colour table
// groups are then joined into one list. This helper declares a size without adding rows, so the
// file ends before any pixels and huge dimensions cost no memory; depths other than 24 get a
// two-entry colour table.
BmpFields declaring(int bits_per_pixel, std::int32_t width, std::int32_t height) {
    BmpFields fields;
    fields.bits_per_pixel = bits_per_pixel;
    fields.width = width;
    fields.height = height;
    if (bits_per_pixel != 24) fields.palette = {{1, 2, 3}, {4, 5, 6}};
    return fields;
}

// Each row of 6 bytes is padded to 8, so the file is 54 + 2 x 8 = 70 bytes long. The bytes count
// upwards from the top left, so swapped rows or channels would show in the result.
BmpFields two_by_two() {
    BmpFields fields;
    fields.width = 2;
    fields.height = 2;
    fields.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    return fields;
}

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
BmpFields two_by_two_with(void (*change)(BmpFields&)) {
    BmpFields fields = two_by_two();
    change(fields);
    return fields;
}

// An 8-bit picture of one row with a colour table of red, then green.
BmpFields one_row_of_indices(std::vector<std::uint8_t> indices) {
    BmpFields fields;
    fields.bits_per_pixel = 8;
    // The width must be taken before the indices are moved into the rows below, or it could come
    // out as 0.
    fields.width = static_cast<std::int32_t>(indices.size());
    fields.height = 1;
    fields.palette = {{200, 0, 0}, {0, 150, 0}};
    fields.rows = {std::move(indices)};
    return fields;
}

BitmapCase refused(std::string name, const BmpFields& fields, int status) {
    return {std::move(name), build_bmp(fields), status, {}};
}

// The picture it gives is as wide and as high as the fields declare.
BitmapCase loads(std::string name, const BmpFields& fields, std::vector<std::uint8_t> bgr) {
    // Expected pixels are listed top row first whatever the sign of the height. INT_MIN has no
    // positive counterpart for abs, so such a height can only go through refused.
    const BgrPicture picture{fields.width, std::abs(fields.height), std::move(bgr)};
    return {std::move(name), build_bmp(fields), 0, picture};
}

std::vector<BitmapCase> header_cases() {
    // The two headers take 14 + 40 = 54 bytes, so a file cut to 53 lacks just the last header
    // byte.
    std::vector<BitmapCase> cases = {
        {"EmptyFile", "", kPictureReadError, {}},
        refused("ShorterThanTheHeader", two_by_two_with([](BmpFields& f) { f.truncate_to = 53; }),
                kPictureReadError),
        refused("SignatureBA", two_by_two_with([](BmpFields& f) {
                    // Replaces only the second signature byte, turning "BM" into "BA".
                    f.overrides = {{1, 1, 'A'}};
                }),
                kPictureNotBitmap),
        refused("SignatureInLowerCase", two_by_two_with([](BmpFields& f) {
                    // Overrides are written little-endian, so the low byte 'b' lands first and 'm'
                    // second.
                    f.overrides = {{0, 2, 'b' | 'm' << 8}};
                }),
                kPictureNotBitmap),
        refused("Planes0", two_by_two_with([](BmpFields& f) { f.planes = 0; }),
                kPictureIncompatible),
        refused("Planes2", two_by_two_with([](BmpFields& f) { f.planes = 2; }),
                kPictureIncompatible),
        refused("RunLengthCompression", two_by_two_with([](BmpFields& f) { f.compression = 1; }),
                kPictureIncompatible),
        refused("BitFieldCompression", two_by_two_with([](BmpFields& f) { f.compression = 3; }),
                kPictureIncompatible),
        refused("InfoHeader12", two_by_two_with([](BmpFields& f) { f.info_header_size = 12; }),
                kPictureIncompatible),
        refused("InfoHeader39", two_by_two_with([](BmpFields& f) { f.info_header_size = 39; }),
                kPictureIncompatible),
        refused("InfoHeaderMinusOne",
                two_by_two_with([](BmpFields& f) { f.info_header_size = -1; }),
                kPictureIncompatible),
        refused("InfoHeaderNegative",
                two_by_two_with([](BmpFields& f) { f.info_header_size = INT_MIN; }),
                kPictureIncompatible),
        // The header size is judged before the colour table is read.
        refused(
            "InfoHeader12BeforeColourTable",
            [] {
                BmpFields fields = one_row_of_indices({1, 2, 3});
                fields.palette.resize(256);
                fields.info_header_size = 12;
                // Leaves 6 bytes of the colour table. Reading the table first would therefore end
                // in kPictureReadError instead of the expected status.
                fields.truncate_to = 60;
                return fields;
            }(),
            kPictureIncompatible),
        // The colour table lies beyond the end of the file.
        refused(
            "InfoHeaderFarBeyondTheFile",
            [] {
                BmpFields fields = one_row_of_indices({0, 1});
                // Overwrites the size field at byte 14 after layout. Setting info_header_size
                // instead would make the builder add the zero bytes that put the table where the
                // field says.
                fields.overrides = {{14, 4, 100000}};
                return fields;
            }(),
            kPictureReadError),
        refused(
            "InfoHeaderLargestIndexed",
            [] {
                BmpFields fields = one_row_of_indices({0, 1});
                // Adding the 14 bytes of the file header to this size exceeds a signed 32-bit
                // value, yet the result must be an ordinary read error.
                fields.overrides = {{14, 4, INT_MAX}};
                return fields;
            }(),
            kPictureReadError),
        // Without a colour table to find, the header size moves nothing.
        loads("InfoHeaderLargestTrueColour", two_by_two_with([](BmpFields& f) {
                  // The pixel offset field at byte 10 is untouched and still leads to the rows.
                  f.overrides = {{14, 4, INT_MAX}};
              }),
              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
    };
    for (const int bits : {0, 2, 64}) {
        BmpFields fields = two_by_two();
        fields.bits_per_pixel = bits;
        cases.push_back(refused("Bits" + std::to_string(bits), fields, kPictureIncompatible));
    }
    return cases;
}

std::vector<BitmapCase> size_cases() {
    // The status depends on width x height x 3, whatever the depth and with the height taken
    // without its sign. If that exceeds a signed 32-bit value the picture is out of memory;
    // otherwise the missing rows give a read error. So 20000 x 20000 x 3 = 1200000000 is a read
    // error, and 30000 x 30000 x 3 = 2700000000 is out of memory.
    return {
        refused("Width0", two_by_two_with([](BmpFields& f) { f.width = 0; }), kPictureIncompatible),
        refused("Height0", two_by_two_with([](BmpFields& f) { f.height = 0; }),
                kPictureIncompatible),
        refused("WidthNegative", two_by_two_with([](BmpFields& f) { f.width = -2; }),
                kPictureIncompatible),
        refused("WidthAndHeightNegative", two_by_two_with([](BmpFields& f) {
                    // The product of two negative sides is positive, so testing the area alone
                    // would let this one through.
                    f.width = -2;
                    f.height = -2;
                }),
                kPictureIncompatible),
        loads("HeightNegativeIsTopDown", two_by_two_with([](BmpFields& f) { f.height = -2; }),
              {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        refused("HugePictureInAShortFile", declaring(24, 20000, 20000), kPictureReadError),
        refused("HugeTopDownPictureInAShortFile", declaring(24, 20000, -20000), kPictureReadError),
        refused("ImageSizeBeyond32Bits", declaring(24, 30000, 30000), kPictureOutOfMemory),
        // 24 x 100000000 bits a row overflow 32 bits; the 300000000-byte image does not.
        refused("RowSizeBeyond32Bits", declaring(24, 100000000, 1), kPictureReadError),
        // 715827882 x 3 = 2147483646 still fits a signed 32-bit value, 715827883 x 3 does not.
        refused("ImageSizeJustFits", declaring(1, 1, 715827882), kPictureReadError),
        refused("ImageSizeJustTooBig", declaring(1, 1, 715827883), kPictureOutOfMemory),
        refused("ImageSizeFarTooBig", declaring(24, 3000000, 2000000), kPictureOutOfMemory),
        refused("LargestWidth", declaring(24, INT_MAX, 1), kPictureOutOfMemory),
        refused("LargestHeight", declaring(1, 1, INT_MAX), kPictureOutOfMemory),
        refused("MostNegativeHeight", declaring(24, 1, INT_MIN), kPictureOutOfMemory),
        // width x height x 3 exceeds even 64 bits here.
        refused("LargestWidthAndHeight24Bits", declaring(24, INT_MAX, INT_MAX),
                kPictureOutOfMemory),
        refused("LargestWidthAndHeight1Bit", declaring(1, INT_MAX, INT_MAX), kPictureOutOfMemory),
        refused("LargestWidthMostNegativeHeight1Bit", declaring(1, INT_MAX, INT_MIN),
                kPictureOutOfMemory),
    };
}

// Red 200 and green 150 as blue, green, red; black where the file's table ends.
std::vector<BitmapCase> colour_table_cases() {
    const std::vector<std::uint8_t> red = {0, 0, 200};
    const std::vector<std::uint8_t> green = {0, 150, 0};
    const std::vector<std::uint8_t> black = {0, 0, 0};
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    BmpFields cut_short = one_row_of_indices({0, 1});
    cut_short.palette.resize(256);
    // Cuts the file in the middle of entry 100. The pixels use only entries 0 and 1, which are
    // present, but the file is still refused because the whole table has to be readable.
    cut_short.truncate_to = 54 + 4 * 100 + 2;
    BmpFields negative = one_row_of_indices({0, 1});
    // The file does hold red and green entries, but a negative count reads none of them, so both
    // pixels come out black.
    negative.colours_used = -1;
    BmpFields zero = one_row_of_indices({0, 1});
    // At 1 bit the whole depth is 2 entries, just what the file stores. At 8 bits a count of 0
    // would ask for 256 and run past the end.
    zero.bits_per_pixel = 1;
    zero.rows = {{0x40}};  // pixel 0 index 0, pixel 1 index 1
    zero.colours_used = 0;
    BmpFields above = one_row_of_indices({255, 1});
    above.palette.resize(256);
    // Resizing fills the new entries with black, so a red pixel for index 255 proves that the last
    // of the 256 entries was read.
    above.palette[255] = {200, 0, 0};
    above.colours_used = 300;
    BmpFields above_short = one_row_of_indices({0, 1});
    // The count is capped at 256 entries, or 1024 bytes, but the file stores only two entries and
    // one row.
    above_short.colours_used = 300;
    BmpFields offset_beyond = two_by_two_with([](BmpFields& f) {
        f.overrides = {{10, 4, 100000}};
    });
    BmpFields offset_negative = two_by_two_with([](BmpFields& f) {
        // Read as a signed 32-bit number, this offset is the most negative value.
        f.overrides = {{10, 4, 0x80000000u}};
    });
    // LastRowCutShort keeps 69 of 70 bytes: every pixel is there and only the final padding byte
    // is missing, which is still a read error. In the case of an index beyond the table, 2 and 255
    // lie past the two stored entries and give black without failing the load.
    return {
        refused("ColourTableCutShort", cut_short, kPictureReadError),
        loads("ColoursUsedNegativeReadsNoEntries", negative, join({black, black})),
        loads("ColoursUsedZeroReadsTheWholeDepth", zero, join({red, green})),
        loads("ColoursUsedAbove256Reads256", above, join({red, green})),
        refused("ColoursUsedAbove256BeyondTheFile", above_short, kPictureReadError),
        loads("IndexBeyondTheTableIsBlack", one_row_of_indices({1, 2, 255, 0}),
              join({green, black, black, red})),
        refused("PixelDataOffsetBeyondTheEnd", offset_beyond, kPictureReadError),
        refused("PixelDataOffsetNegative", offset_negative, kPictureReadError),
        refused("TooFewRows", two_by_two_with([](BmpFields& f) { f.rows.pop_back(); }),
                kPictureReadError),
        refused("LastRowCutShort", two_by_two_with([](BmpFields& f) { f.truncate_to = 54 + 15; }),
                kPictureReadError),
    };
}

}  // namespace

std::vector<BitmapCase> malformed_bitmaps() {
    std::vector<BitmapCase> cases = header_cases();
    for (auto more : {size_cases, colour_table_cases}) {
        // The vector returned by more() lives until the loop ends, so its cases can be moved out
        // rather than copied.
        for (BitmapCase& c : more())
            cases.push_back(std::move(c));
    }
    return cases;
}
