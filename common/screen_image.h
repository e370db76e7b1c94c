#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

// A tile is 240x160 pixels: 20 character rows of 32 cells of 8 lines. Cells 0 and 1 of
// every row lie outside the picture. In memory and in workspace files the colour plane
// comes first in a tile; a single-screen file stores the pattern plane first.
inline constexpr int kTileWidth = 240;
inline constexpr int kTileHeight = 160;
inline constexpr int kPlaneBytes = 5120;
inline constexpr int kTileBytes = 2 * kPlaneBytes;
inline constexpr int kScreenTiles = 8;
inline constexpr int kAreaWidth = 480;
inline constexpr int kAreaHeight = 640;
inline constexpr int kCharacterRowBytes = 256;
inline constexpr int kHiddenCellBytes = 16;
inline constexpr std::uint8_t kBlankColourByte = 0xF1;
inline constexpr std::uint8_t kBlankPatternByte = 0x00;
// A cell line of colour 0 in every pixel: the set colour 0, every pixel set.
inline constexpr std::uint8_t kTransparentColourByte = 0x01;
inline constexpr std::uint8_t kTransparentPatternByte = 0xFF;

// Eight tiles, two across and four down, over the 480x640 picture area.
using ScreenImage = std::array<std::uint8_t, kScreenTiles * kTileBytes>;
static_assert(sizeof(ScreenImage) == 81920);

// Colour planes to 0xF1 and pattern planes to 0x00: every cell line shows colour 1.
void clear_screen_image(ScreenImage& screen);

// Every cell line of the picture area to colour 0 (0x01 and 0xFF); the cells outside the
// picture, the first 16 bytes of each character row, keep what they hold.
void make_cell_lines_transparent(ScreenImage& screen);

// Offset in a ScreenImage of the colour byte of the cell line holding area column x
// (0..479) and area line y (0..639); its pattern byte lies kPlaneBytes further on.
int cell_line_offset(int x, int y);

// 1, 4 or 8 tiles for a picture of width x height pixels placed at the top left.
int screen_tile_count(int width, int height);

// The file form for 1, 4 or 8 tiles, tiles x kTileBytes bytes, into target.
void copy_screen_file(const ScreenImage& screen, int tiles, std::uint8_t* target);

// Writes the file form for 1, 4 or 8 tiles; true when every byte was taken.
bool write_screen_file(std::FILE* stream, const ScreenImage& screen, int tiles);

// What a reader derives from the length of a file alone.
struct ScreenFileLayout {
    std::int64_t tiles;   // n = length / 10240, at least 1
    int width;            // 240 for one tile, else 480
    std::int64_t height;  // 160 for every pair of tiles, an odd last tile counting as a pair
};

// Where tile i of a file lies and where it goes in the picture.
struct TilePlacement {
    std::int64_t pattern_offset;
    std::int64_t colour_offset;
    int column;
    std::int64_t line;
};

// Invalid (no value) for lengths of 0 or less and lengths not a multiple of 10240.
std::optional<ScreenFileLayout> screen_file_layout(std::int64_t length);
TilePlacement screen_tile_placement(const ScreenFileLayout& layout, std::int64_t tile);
