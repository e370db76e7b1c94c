// Reading palette files: the three text forms, their colour lines and the colour count.
#include "common/palette_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/image_buffer.h"
#include "common/platform/file_handle.h"
#include "common/options.h"

namespace {

// Selects the parser in parse_palette_text; hex_list is also the fallback for a first line that
// matches no header.
enum class PaletteForm { gimp, jasc, hex_list };

// The colours of a file as far as they fit a table; count goes on past 16 for the message.
struct Colours {
    PaletteTable table{};
    int count = 0;
};

// A reading position in the text. It holds only a view and a number, so a copy reads on
// independently of the original. number is the line last returned by next_line, 0 before the
// first.
struct Lines {
    std::string_view rest;
    int number = 0;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The next line without its end and the blanks around it; false after the last. Lines end
// in "\n", "\r\n" or a lone "\r", as editors of every system save them.
bool next_line(Lines& lines, std::string_view& line) {
    // A line end at the very end of the text yields no further empty line, whereas a blank line in
    // between is returned as an empty one.
    if (lines.rest.empty()) return false;
    const std::size_t end = lines.rest.find_first_of("\r\n");
    line = trimmed(lines.rest.substr(0, end));
    std::size_t next = end == std::string_view::npos ? lines.rest.size() : end + 1;
    // Takes "\r\n" as one line end; counted as two, it would insert empty lines and shift the line
    // numbers in messages. For "a\r\nb", end is 1 and next goes from 2 to 3, leaving "b".
    if (end != std::string_view::npos && lines.rest[end] == '\r' && next < lines.rest.size() &&
        lines.rest[next] == '\n') {
        ++next;
    }
    lines.rest = lines.rest.substr(next);
    ++lines.number;
    return true;
}

// Text files hold printable characters, tabs and line ends; anything else is binary.
bool looks_like_text(std::string_view text) {
    // Bytes from 0x80 up pass, so UTF-8 names and comments are accepted, as is a byte order mark.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
        if (byte == 0x7f) return false;
    }
    return true;
}

PaletteFileError at_line(const char* problem, int line) {
    return {problem, line, -1};
}

// The values must already lie in 0 to 255, as the casts would cut off higher bits. Colours past
// the sixteenth are counted but not stored.
void add_colour(Colours& colours, int red, int green, int blue) {
    if (colours.count < kPaletteEntries) {
        std::uint8_t* entry = colours.table.data() + 3 * colours.count;
        entry[0] = static_cast<std::uint8_t>(red);
        entry[1] = static_cast<std::uint8_t>(green);
        entry[2] = static_cast<std::uint8_t>(blue);
    }
    ++colours.count;
}

// The decimal number at the start of text, which moves past its digits; -1 without
// digits. Values beyond kNumberCap are taken as kNumberCap: every one of them is too large.
constexpr int kNumberCap = 1 << 20;

int take_decimal(std::string_view& text) {
    int value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        // Capping at each digit keeps the next product within an int: at most 1048576 * 10 + 9,
        // however many digits follow.
        value = std::min(value * 10 + (text[digits] - '0'), kNumberCap);
        ++digits;
    }
    if (digits == 0) return -1;
    text.remove_prefix(digits);
    return value;
}

// "R G B", then for GIMP palettes an optional name after a blank.
PaletteFileError take_decimal_colour(std::string_view line, int number, bool name_allowed,
                                     Colours& colours) {
    int values[3];
    for (int& value : values) {
        while (!line.empty() && is_blank(line.front()))
            line.remove_prefix(1);
        value = take_decimal(line);
        // A minus sign is no digit, so "-5" ends up here too, as does a line with fewer than three
        // numbers.
        if (value < 0) return at_line("not a colour of three numbers", number);
        if (value > 255) return at_line("colour value above 255", number);
        // A number must end at a blank or at the end of the line, so "12,34,56" and "12a" are
        // refused.
        if (!line.empty() && !is_blank(line.front())) {
            return at_line("not a colour of three numbers", number);
        }
    }
    if (!name_allowed && !trimmed(line).empty()) {
        return at_line("more than three numbers on a colour line", number);
    }
    // Reached only when the whole line is valid, so a faulty line adds no colour.
    add_colour(colours, values[0], values[1], values[2]);
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "RRGGBB", optionally after a "#".
bool take_hex_colour(std::string_view line, Colours& colours) {
    if (!line.empty() && line.front() == '#') line.remove_prefix(1);
    // Six digits exactly keep value within 24 bits; short forms such as "#fff" are refused.
    if (line.size() != 6) return false;
    int value = 0;
    for (const char c : line) {
        const int digit = hex_digit(c);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    // "FF8000" gives red 0xFF = 255, green 0x80 = 128 and blue 0.
    add_colour(colours, value >> 16, (value >> 8) & 0xff, value & 0xff);
    return true;
}

// Header lines of a GIMP palette after the first: its name, its column count, comments.
bool is_gimp_comment(std::string_view line) {
    return line.empty() || line.front() == '#' || line.starts_with("Name:") ||
           line.starts_with("Columns:");
}

// Expects lines to stand just after the header line, so that the first line read here is number 2.
PaletteFileError parse_gimp(Lines lines, Colours& colours) {
    std::string_view line;
    while (next_line(lines, line)) {
        if (is_gimp_comment(line)) continue;
        const PaletteFileError error = take_decimal_colour(line, lines.number, true, colours);
        if (error.problem != nullptr) return error;
    }
    return {};
}

PaletteFileError parse_jasc(Lines lines, Colours& colours) {
    std::string_view line;
    // When the text ends after its header, next_line leaves the number at 1 and the message names
    // that line.
    if (!next_line(lines, line) || line != "0100") {
        return at_line("not the JASC-PAL version line 0100", lines.number);
    }
    if (!next_line(lines, line)) return at_line("no colour count", lines.number);
    std::string_view count_text = line;
    const int declared = take_decimal(count_text);
    // Text left after the digits, as in "16 colours", makes the count invalid.
    if (declared < 0 || !count_text.empty()) return at_line("not a colour count", lines.number);
    while (next_line(lines, line)) {
        if (line.empty()) continue;
        const PaletteFileError error = take_decimal_colour(line, lines.number, false, colours);
        if (error.problem != nullptr) return error;
    }
    // Compared only after all colour lines are read. Since count runs past 16, a file that
    // declares and holds 20 colours passes here and is refused by fill_table with its count.
    if (declared != colours.count) {
        return {"the colour count of line 3 differs from the colours that follow", 0, -1};
    }
    return {};
}

// Unlike the other two parsers, starts at the first line, which may itself be a colour.
PaletteFileError parse_hex_list(Lines lines, Colours& colours) {
    std::string_view line;
    while (next_line(lines, line)) {
        if (line.empty()) continue;
        if (take_hex_colour(line, colours)) continue;
        if (lines.number == 1) {
            return at_line("neither a GIMP Palette or JASC-PAL header nor a colour RRGGBB", 1);
        }
        return at_line("not a colour RRGGBB", lines.number);
    }
    return {};
}

PaletteForm form_of(std::string_view first_line) {
    if (first_line == "GIMP Palette") return PaletteForm::gimp;
    if (first_line == "JASC-PAL") return PaletteForm::jasc;
    return PaletteForm::hex_list;
}

// Sixteen colours fill the table; two to fifteen start at entry 1, leave entry 0 black and
// are followed by copies of entry 1 (see repeat_first_colour's note in the header).
PaletteFileError fill_table(const Colours& colours, PaletteTable& table) {
    if (colours.count == kPaletteEntries) {
        table = colours.table;
        return {};
    }
    if (colours.count >= kFewestPaletteColours && colours.count < kPaletteEntries) {
        table.fill(0);
        const auto count = static_cast<std::size_t>(colours.count);
        // The offset of 3 bytes skips entry 0. With 2 colours, 6 bytes fill entries 1 and 2, and
        // the loop then copies entry 1 into entries 3 to 15.
        std::memcpy(table.data() + 3, colours.table.data(), 3 * count);
        for (std::size_t entry = count + 1; entry < kPaletteEntries; ++entry)
            std::memcpy(table.data() + 3 * entry, table.data() + 3, 3);
        return {};
    }
    return {"colours where a palette needs 2 to 16", 0, colours.count};
}

}  // namespace

bool names_palette_number(const char* value) {
    if (is_whole_decimal(value)) return true;
    // An existing file wins over a leading digit, so this test must precede the one on the first
    // character. The empty value skips it and gives false at the return.
    if (*value != '\0' && FileHandle(std::fopen(value, "rb")) != nullptr) return false;
    while (std::isspace(static_cast<unsigned char>(*value)))
        ++value;
    return std::isdigit(static_cast<unsigned char>(*value)) || *value == '+' || *value == '-';
}

PaletteFileError parse_palette_text(const char* text, std::size_t size, PaletteTable& table,
                                    int* colour_count) {
    if (size > kMaxPaletteFileBytes) return {"larger than a palette file can be (64 KB)", 0, -1};
    std::string_view contents(text, size);
    if (!looks_like_text(contents)) return {"not a text file", 0, -1};
    // Removes a UTF-8 byte order mark, which would otherwise keep the first line from matching a
    // header or a colour.
    if (contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
    Lines lines{contents, 0};
    // The first line is read from a copy: header then stands after it for the forms with a header,
    // while lines still stands at the start for the hex list.
    Lines header = lines;
    std::string_view first_line;
    // The result can be ignored: empty text leaves first_line empty, which selects the hex list,
    // and fill_table then reports 0 colours.
    next_line(header, first_line);
    Colours colours;
    PaletteFileError error;
    switch (form_of(first_line)) {
        case PaletteForm::gimp:
            error = parse_gimp(header, colours);
            break;
        case PaletteForm::jasc:
            error = parse_jasc(header, colours);
            break;
        case PaletteForm::hex_list:
            error = parse_hex_list(lines, colours);
            break;
    }
    if (error.problem != nullptr) return error;
    // The caller's table is first touched here, after parsing has succeeded, and colour_count is
    // set only if fill_table accepts the count.
    error = fill_table(colours, table);
    if (error.problem == nullptr && colour_count != nullptr) *colour_count = colours.count;
    return error;
}

PaletteFileError palette_of_colours(const std::uint8_t* rgb, int count, PaletteTable& table) {
    Colours colours{{}, count};
    // Copies only a count that fits the table; otherwise rgb is not read, and fill_table refuses
    // the count.
    if (count > 0 && count <= kPaletteEntries) {
        std::memcpy(colours.table.data(), rgb, 3 * static_cast<std::size_t>(count));
    }
    return fill_table(colours, table);
}

PaletteFileError read_palette_file(const char* path, PaletteTable& table, int* colour_count) {
    const FileHandle file(std::fopen(path, "rb"));
    if (file == nullptr) return {"can't open file", 0, -1};
    const ByteBuffer contents = allocate_buffer(kMaxPaletteFileBytes + 1);
    if (contents == nullptr) return {"out of memory", 0, -1};
    // The one byte beyond the limit reveals a larger file: 65537 bytes read make
    // parse_palette_text refuse it, without reading the rest.
    const std::size_t size = std::fread(contents.get(), 1, kMaxPaletteFileBytes + 1, file.get());
    // A short read means either the end of the file or a failure, and only ferror tells them
    // apart.
    if (std::ferror(file.get()) != 0) return {"read error", 0, -1};
    return parse_palette_text(reinterpret_cast<const char*>(contents.get()), size, table,
                              colour_count);
}

// error.problem must not be null. With 20 colours the line reads "Palette file p.hex: 20 colours
// where a palette needs 2 to 16".
std::string describe_palette_error(const char* path, const PaletteFileError& error) {
    std::string text = "Palette file ";
    text += path;
    text += ": ";
    if (error.line > 0) text += "line " + std::to_string(error.line) + ": ";
    if (error.colours >= 0) text += std::to_string(error.colours) + " ";
    text += error.problem;
    return text;
}

// With 5 colours, entries 1 to 5 are in use and bytes from 3 * 6 = 18 on, entries 6 to 15, become
// black. From 15 colours up there is no unused entry to clear.
void blacken_unused_entries(PaletteTable& table, int colour_count) {
    if (colour_count < kFewestPaletteColours || colour_count >= kPaletteEntries - 1) return;
    std::fill(table.begin() + 3 * (colour_count + 1), table.end(), std::uint8_t{0});
}
