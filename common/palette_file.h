#pragma once

// Palettes that users bring in files: GIMP palettes, JASC-PAL files and plain lists of
// RRGGBB lines, told apart by their first line.
#include <cstddef>
#include <string>

#include "common/palettes.h"

// Larger files are refused unread; the largest real palette file of 16 colours is a few
// hundred bytes.
inline constexpr std::size_t kMaxPaletteFileBytes = 64 * 1024;

// Why a palette file cannot be used. line is the 1-based line at fault, or 0 when the
// problem is the whole file; colours is the count found when the count is the problem,
// otherwise -1.
struct PaletteFileError {
    const char* problem = nullptr;  // null: no problem
    int line = 0;
    int colours = -1;
};

// True when an option value of -palette is a built-in palette's number. A value that is
// wholly a number (white space, a sign, digits) is one; any other value names a file when
// a file of that name can be opened (16colours.hex); failing that, a value whose first
// character after any white space is a digit or a sign is read as a number (2x is 2), and
// any other value names a file (the empty value too).
bool names_palette_number(const char* value);

// The fewest colours a palette file may hold.
inline constexpr int kFewestPaletteColours = 2;

// The palette of a file's text, as the encoder packs with it: 16 colours become entries 0 to
// 15; n colours from 2 to 15 become entries 1 to n with entry 0 black, and the entries after
// them copies of entry 1. The nearest-colour and pair searches take the lower of equal
// entries, so they then choose among entries 1 to n alone: the packed picture uses only the
// file's colours, as if the searches ranged over them. The table and colour_count (when not
// null) are only changed when the text is usable. Text longer than kMaxPaletteFileBytes is
// refused.
PaletteFileError parse_palette_text(const char* text, std::size_t size, PaletteTable& table,
                                    int* colour_count = nullptr);

// The palette of count red, green, blue triples by the same rule, as a caller of the
// library gives them.
PaletteFileError palette_of_colours(const std::uint8_t* rgb, int count, PaletteTable& table);

// Reads and parses the named file.
PaletteFileError read_palette_file(const char* path, PaletteTable& table,
                                   int* colour_count = nullptr);

// The palette of a decoded picture: the entries after a file's colour_count colours are
// black, as no packed picture uses them. 15 or 16 colours leave the table as it is.
void blacken_unused_entries(PaletteTable& table, int colour_count);

// The one line that reports the error, without its line end.
std::string describe_palette_error(const char* path, const PaletteFileError& error);
