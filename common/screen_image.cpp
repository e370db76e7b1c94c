/*
 * Fills, addresses and stores a picture held as tiles, each a colour plane followed by its pattern
 * plane. Tiles run left to right, then down, so a file of 4 or 8 tiles is the front of the image
 * in memory. A lone tile has its planes swapped in the file, which copying, writing and placement
 * each handle apart.
 */
#include "common/screen_image.h"

#include <cstring>

void clear_screen_image(ScreenImage& screen) {
    for (int tile = 0; tile < kScreenTiles; ++tile) {
        std::uint8_t* colour_plane = screen.data() + tile * kTileBytes;
        std::memset(colour_plane, kBlankColourByte, kPlaneBytes);
        std::memset(colour_plane + kPlaneBytes, kBlankPatternByte, kPlaneBytes);
    }
}

void make_cell_lines_transparent(ScreenImage& screen) {
    for (int tile = 0; tile < kScreenTiles; ++tile) {
        std::uint8_t* colour_plane = screen.data() + tile * kTileBytes;
        for (int row = 0; row < kPlaneBytes; row += kCharacterRowBytes) {
            // The 240 bytes left are 30 visible cells of 8 lines, and the same offset one plane on
            // holds their patterns.
            std::uint8_t* cells = colour_plane + row + kHiddenCellBytes;
            const int bytes = kCharacterRowBytes - kHiddenCellBytes;
            std::memset(cells, kTransparentColourByte, bytes);
            std::memset(cells + kPlaneBytes, kTransparentPatternByte, bytes);
        }
    }
}

int cell_line_offset(int x, int y) {
    const int tile = 2 * (y / kTileHeight) + (x >= kTileWidth ? 1 : 0);
    const int tile_x = x % kTileWidth;
    const int tile_y = y % kTileHeight;
    // For x 250 and y 170, tile is 3 and tile_x and tile_y are 10: 256 + 16 + 8 + 2 = 282, and the
    // result is 31002.
    const int plane_offset =
        (tile_y / 8) * kCharacterRowBytes + kHiddenCellBytes + 8 * (tile_x / 8) + (tile_y % 8);
    return tile * kTileBytes + plane_offset;
}

int screen_tile_count(int width, int height) {
    // Width matters only here: 300x100 already takes 4 tiles, as does 100x200.
    if (height <= kTileHeight && width <= kTileWidth) return 1;
    if (height <= 2 * kTileHeight) return 4;
    return 8;
}

// A single screen stores its pattern plane first.
void copy_screen_file(const ScreenImage& screen, int tiles, std::uint8_t* target) {
    if (tiles == 1) {
        std::memcpy(target, screen.data() + kPlaneBytes, kPlaneBytes);
        std::memcpy(target + kPlaneBytes, screen.data(), kPlaneBytes);
        return;
    }
    std::memcpy(target, screen.data(), static_cast<std::size_t>(tiles) * kTileBytes);
}

bool write_screen_file(std::FILE* stream, const ScreenImage& screen, int tiles) {
    if (tiles == 1) {
        const std::uint8_t* colour_plane = screen.data();
        const std::uint8_t* pattern_plane = screen.data() + kPlaneBytes;
        if (std::fwrite(pattern_plane, 1, kPlaneBytes, stream) != kPlaneBytes) return false;
        return std::fwrite(colour_plane, 1, kPlaneBytes, stream) == kPlaneBytes;
    }
    const std::size_t bytes = static_cast<std::size_t>(tiles) * kTileBytes;
    // The stream may still buffer these bytes, so closing it can yet fail.
    return std::fwrite(screen.data(), 1, bytes, stream) == bytes;
}

std::optional<ScreenFileLayout> screen_file_layout(std::int64_t length) {
    if (length <= 0 || length % kTileBytes != 0) return std::nullopt;
    ScreenFileLayout layout{};
    layout.tiles = length / kTileBytes;
    layout.width = layout.tiles == 1 ? kTileWidth : kAreaWidth;
    // An odd last tile gets a row of its own: 3 tiles give 160 * (1 + 1) = 320 lines.
    layout.height = kTileHeight * (layout.tiles / 2 + layout.tiles % 2);
    return layout;
}

TilePlacement screen_tile_placement(const ScreenFileLayout& layout, std::int64_t tile) {
    if (layout.tiles == 1) return {0, kPlaneBytes, 0, 0};
    const std::int64_t start = tile * kTileBytes;
    return {start + kPlaneBytes, start, kTileWidth * static_cast<int>(tile % 2),
            kTileHeight * (tile / 2)};
}
