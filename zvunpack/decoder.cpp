// Expanding the tiles of a screen image into an IndexImage, cell line by cell line.
#include "zvunpack/decoder.h"

#include <array>
#include <cstdint>

#include "common/screen_image.h"

namespace {

inline constexpr int kCellSize = 8;
inline constexpr int kCellsPerRow = kCharacterRowBytes / kCellSize;
inline constexpr int kFirstPictureCell = kHiddenCellBytes / kCellSize;
inline constexpr int kCharacterRows = kTileHeight / kCellSize;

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
