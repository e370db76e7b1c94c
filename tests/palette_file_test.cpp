// Palettes read from files: the three forms, the shipped files, the bad inputs, and both
// programs' use of a loaded palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/version.h"
#include "support/banners.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/process.h"

namespace {

// Checks palette loading at two levels. The PaletteFile tests work in process: they give text or a
// path to the reader and compare the filled table, or the message built from its error, with
// expected values. The PaletteFileRuns tests write inputs into a temporary directory, run the
// packer and the unpacker there, and compare the files, messages and exit statuses they leave. A
// table holds three bytes an entry, red, green, blue, so entry c starts at 3 * c. The names below
// follow the order of builtin_palettes, because one index is used for both.
const char* const kShippedNames[kBuiltinPaletteCount] = {"original", "v9938", "original-grey",
                                                         "v9938-grey"};

// The length goes along with the pointer, so zero bytes inside the text reach the parser; the "not
// a text file" cases depend on that.
PaletteFileError parse(const std::string& text, PaletteTable& table) {
    return parse_palette_text(text.data(), text.size(), table);
}

// Text that parses gives an empty string, so a bad input that is wrongly accepted fails the
// comparison with its expected message. The "p" is the file name that the message repeats.
std::string message_for(const std::string& text) {
    PaletteTable table{};
    const PaletteFileError error = parse(text, table);
    return error.problem == nullptr ? "" : describe_palette_error("p", error);
}

// Line i is "1020" and then i in two decimal digits, which the parser reads as hex: i = 15 gives
// "102015", so blue is 0x15, not 15. The colours differ only in blue. A count above 100 would make
// lines of seven digits, which are no colours.
std::string hex_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "1020" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    return text;
}

TEST(PaletteFile, ShippedFilesEqualTheBuiltinTables) {
    for (int number = 0; number < kBuiltinPaletteCount; ++number) {
        for (const char* extension : {".gpl", ".pal", ".hex"}) {
            // A further built-in palette needs its name in kShippedNames and its three files in
            // the palettes directory, or this path can't be built or opened.
            const std::string path =
                std::string(ZV_SOURCE_DIR "/palettes/") + kShippedNames[number] + extension;
            PaletteTable table{};
            const PaletteFileError error = read_palette_file(path.c_str(), table);
            ASSERT_EQ(error.problem, nullptr) << describe_palette_error(path.c_str(), error);
            EXPECT_EQ(table, builtin_palettes[number]) << path;
        }
    }
}

TEST(PaletteFile, FormsToldApartByContent) {
    // The lines before the first colour (name, columns, comment, blank) must be skipped, and the
    // colour line itself has leading spaces, a tab and a name after the numbers. The colours added
    // below end in a bare "\n", so this text also mixes line ends.
    const std::string gimp =
        "GIMP Palette\r\nName: two\r\nColumns: 2\r\n# comment\r\n\r\n"
        "  1   2   3\tfirst\r\n";
    // The count of 15 covers the colour 1 2 3 here and the fourteen that the loop adds; any other
    // number of colours would be refused as a mismatch.
    const std::string jasc = "JASC-PAL\n0100\n15\n1 2 3\n";
    PaletteTable table{};
    // The hex form starts with a UTF-8 byte order mark and a "#" before the digits. The "#" also
    // ends the last escape in the literal: without it the compiler would read the digits after
    // \xBF as part of the same escape.
    std::string fifteen_gimp = gimp, fifteen_jasc = jasc, fifteen_hex = "\xEF\xBB\xBF#010203\n";
    for (int i = 1; i < 15; ++i) {
        fifteen_gimp += std::to_string(i) + " 0 255 grey " + std::to_string(i) + "\n";
        fifteen_jasc += std::to_string(i) + " 0 255\n";
        char line[16];
        // Each line indents its colour by two spaces; with six digits, the line end and the
        // closing zero it takes 10 of the 16 bytes.
        std::snprintf(line, sizeof line, "  %02X00FF\n", i);
        fifteen_hex += line;
    }
    for (const std::string& text : {fifteen_gimp, fifteen_jasc, fifteen_hex}) {
        ASSERT_EQ(parse(text, table).problem, nullptr) << text;
        // Fifteen colours go to entries 1 to 15, entry 0 black.
        EXPECT_EQ(table[0] + table[1] + table[2], 0);
        EXPECT_EQ(table[3], 1);
        EXPECT_EQ(table[4], 2);
        EXPECT_EQ(table[5], 3);
        // The last colour added is i = 14, and as the fifteenth of the file it lands in entry 15.
        EXPECT_EQ(table[3 * 15], 14);
        EXPECT_EQ(table[3 * 15 + 2], 255);
    }
    // A plain list of sixteen fills entry 0 too.
    ASSERT_EQ(parse(hex_lines(16), table).problem, nullptr);
    EXPECT_EQ(table[0], 0x10);
    // The sixteenth line, "102015", is now entry 15, as the list starts at entry 0.
    EXPECT_EQ(table[3 * 15 + 2], 0x15);
}

// Every form reads the same whichever line ends it was saved with, a lone "\r" too, and
// a line number counts lines of any end.
TEST(PaletteFile, EveryLineEndReadsTheSame) {
    // The texts are built with "\n" alone, so the loop below can swap every line end by replacing
    // that one character.
    std::string gimp = "GIMP Palette\nName: ends\n# comment\n\n";
    std::string jasc = "JASC-PAL\n0100\n16\n";
    for (int i = 0; i < 16; ++i) {
        const std::string colour = std::to_string(i) + " " + std::to_string(2 * i) + " 7";
        gimp += colour + " colour " + std::to_string(i) + "\n";
        jasc += colour + "\n";
    }
    for (const std::string& form : {gimp, jasc, hex_lines(16)}) {
        // The "\n" form is the reference for the other two. Its parse is asserted, since a failed
        // one would leave nothing useful to compare with.
        PaletteTable expected{};
        ASSERT_EQ(parse(form, expected).problem, nullptr) << form;
        for (const char* end : {"\r\n", "\r"}) {
            std::string text;
            for (const char c : form)
                text += c == '\n' ? std::string(end) : std::string(1, c);
            PaletteTable table{};
            EXPECT_EQ(parse(text, table).problem, nullptr) << text;
            EXPECT_EQ(table, expected) << text;
        }
    }
    PaletteTable table{};
    // The bad colour is on the fifth line: header, version, count, one good colour, then "4 5 x".
    // Were a lone "\r" not counted as a line end, the number would be lower. The error also comes
    // before the complaint that fewer than 16 colours follow.
    EXPECT_EQ(parse("JASC-PAL\r0100\r16\r1 2 3\r4 5 x\r", table).line, 5);
}

// Two to fourteen colours are entries 1 to n; the encoder's table repeats entry 1 after them,
// and the decoded pictures' palette has black there.
TEST(PaletteFile, SmallPalettesAreTheFirstEntries) {
    // Two and fourteen are the ends of the range that leaves entries over; fifteen colours fill
    // entries 1 to 15.
    for (const int count : {2, 4, 14}) {
        SCOPED_TRACE(count);
        PaletteTable table{};
        int colours = 0;
        const std::string text = hex_lines(count);
        ASSERT_EQ(parse_palette_text(text.data(), text.size(), table, &colours).problem, nullptr);
        EXPECT_EQ(colours, count);
        PaletteTable expected{};
        for (int entry = 1; entry < kPaletteEntries; ++entry) {
            // Entries past the count take colour 0 of the file, the one in entry 1. With four
            // colours, entry 4 has colour 3 and entries 5 to 15 have colour 0. Entry 0 stays black
            // throughout.
            const int colour = entry <= count ? entry - 1 : 0;
            expected[3 * entry] = 0x10;
            expected[3 * entry + 1] = 0x20;
            // Turns the decimal digits written by hex_lines into the hex byte they are read as:
            // colour 13 gives 1 * 16 + 3 = 0x13.
            expected[3 * entry + 2] = static_cast<std::uint8_t>(colour / 10 * 16 + colour % 10);
        }
        EXPECT_EQ(table, expected);
        blacken_unused_entries(table, colours);
        // The first unused entry is count + 1, so four colours blacken from byte 15 on, and
        // fourteen blacken entry 15 alone.
        std::fill(expected.begin() + 3 * (count + 1), expected.end(), std::uint8_t{0});
        EXPECT_EQ(table, expected);
    }
}

TEST(PaletteFile, BadInputsGetOneClearMessage) {
    // Line numbers count from 1 with the header included, so hex_lines(3) puts the bad line at 4.
    // The value of fourteen digits is too large for a 32-bit integer and must still be reported as
    // above 255. The PNG text is given its length, 10, because a string built from the literal
    // alone would end at its first zero byte.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Palette file p: 0 colours where a palette needs 2 to 16"},
        {hex_lines(1), "Palette file p: 1 colours where a palette needs 2 to 16"},
        {hex_lines(17), "Palette file p: 17 colours where a palette needs 2 to 16"},
        {hex_lines(3) + "1020301\n", "Palette file p: line 4: not a colour RRGGBB"},
        {hex_lines(3) + "10203g\n", "Palette file p: line 4: not a colour RRGGBB"},
        {"0 0 0\n1 1 1\n",
         "Palette file p: line 1: neither a GIMP Palette or JASC-PAL header nor a colour RRGGBB"},
        {"GIMP Palette\n0 0 256\n", "Palette file p: line 2: colour value above 255"},
        {"GIMP Palette\n0 0 99999999999999\n", "Palette file p: line 2: colour value above 255"},
        {"GIMP Palette\n0 0\n", "Palette file p: line 2: not a colour of three numbers"},
        {"GIMP Palette\n0 -1 0\n", "Palette file p: line 2: not a colour of three numbers"},
        {"JASC-PAL\n0200\n", "Palette file p: line 2: not the JASC-PAL version line 0100"},
        {"JASC-PAL\n0100\nmany\n", "Palette file p: line 3: not a colour count"},
        {"JASC-PAL\n0100\n16\n0 0 0 0\n",
         "Palette file p: line 4: more than three numbers on a colour line"},
        {"JASC-PAL\n0100\n16\n" + std::string(15, '\0'), "Palette file p: not a text file"},
        {"JASC-PAL\n0100\n16\n0 0 0\n",
         "Palette file p: the colour count of line 3 differs from the colours that follow"},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "Palette file p: not a text file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_for(c.text), c.message) << c.text;
}

// Run where no file of these names exists.
TEST(PaletteFile, NumbersAndFileNamesAsOptionValues) {
    // A digit or a sign at the start, after any blanks, is enough to make a value a number here,
    // even in "-bgcolour" and "+x". A leading "./" turns a name such as 17.gpl back into a file.
    for (const char* number : {"2", "2x", "-bgcolour", "+x", " \t7", "-1", "16colours.hex"})
        EXPECT_TRUE(names_palette_number(number)) << number;
    for (const char* name : {"", "x", "./17.gpl", "palettes/original.gpl", " x1"})
        EXPECT_FALSE(names_palette_number(name)) << name;
}

// A picture with every colour region of the palettes, and a bit of gradient for the
// diffusion.
std::string test_picture() {
    constexpr int kWidth = 48, kHeight = 16;
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The first two values stay within a byte, at most 47 * 5 = 235 and 15 * 16 = 240; the
            // product can reach 705 and is wrapped.
            pixels.push_back(static_cast<std::uint8_t>(x * 5));
            pixels.push_back(static_cast<std::uint8_t>(y * 16));
            pixels.push_back(static_cast<std::uint8_t>((x * y) % 256));
        }
    }
    return make_24bit_bmp(kWidth, kHeight, pixels);
}

TEST(PaletteFileRuns, LoadedBuiltinGivesThatPalettesBytes) {
    const std::string directory = make_temp_directory();
    write_file(directory + "/in.bmp", test_picture());
    for (int number = 0; number < kBuiltinPaletteCount; ++number) {
        const std::string shipped =
            std::string(ZV_SOURCE_DIR "/palettes/") + kShippedNames[number] + ".hex";
        const std::string value = std::to_string(number);
        ASSERT_EQ(run_program(ZVPACK_PATH, {"-palette", value, "in.bmp,n.zv"}, directory).status,
                  0);
        ASSERT_EQ(run_program(ZVPACK_PATH, {"-palette", shipped, "in.bmp,f.zv"}, directory).status,
                  0);
        EXPECT_EQ(read_file(directory + "/n.zv"), read_file(directory + "/f.zv")) << number;
        // Both unpacker runs read n.zv, so only the source of the palette differs. The two options
        // also change places between the runs, and their order must not matter.
        ASSERT_EQ(run_program(ZVUNPACK_PATH, {"-bgcolour", "9", "-palette", value, "n.zv,n.bmp"},
                              directory)
                      .status,
                  0);
        ASSERT_EQ(run_program(ZVUNPACK_PATH, {"-palette", shipped, "-bgcolour", "9", "n.zv,f.bmp"},
                              directory)
                      .status,
                  0);
        EXPECT_EQ(read_file(directory + "/n.bmp"), read_file(directory + "/f.bmp")) << number;
    }
}

// A handheld's four greens and a two-colour palette: with and without diffusion, the
// decoded picture shows only those colours, and the bytes are those of a fifteen-colour
// file that repeats the first colour in the entries after them.
TEST(PaletteFileRuns, SmallPalettesPackWithTheirColoursAlone) {
    const std::string directory = make_temp_directory();
    write_file(directory + "/in.bmp", test_picture());
    const std::vector<std::string> palettes = {"0F380F\n306230\n8BAC0F\n9BBC0F\n",
                                               "000000\nFFFFFF\n"};
    for (const std::string& palette : palettes) {
        // Each colour takes seven characters, six digits and the line end, so 28 characters are
        // four colours.
        const int count = static_cast<int>(palette.size() / 7);
        std::string repeated = palette;
        // Filling up to entry 15 makes a list of fifteen colours, which goes to entries 1 to 15
        // like the small one; a sixteenth would shift them all to start at entry 0.
        for (int entry = count + 1; entry < kPaletteEntries; ++entry)
            repeated += palette.substr(0, 7);
        write_file(directory + "/small.hex", palette);
        write_file(directory + "/repeated.hex", repeated);
        for (const char* dither : {"0", "3"}) {
            SCOPED_TRACE(std::to_string(count) + " colours, dither " + dither);
            // Runs of their own: the noise runs on from file to file within a run.
            for (const char* name : {"small", "repeated"}) {
                const std::string palette_file = std::string(name) + ".hex";
                const std::string argument = std::string("in.bmp,") + name + ".zv";
                ASSERT_EQ(
                    run_program(ZVPACK_PATH,
                                {"-dither", dither, "-palette", palette_file, argument}, directory)
                        .status,
                    0);
            }
            EXPECT_TRUE(read_file(directory + "/small.zv") ==
                        read_file(directory + "/repeated.zv"));
            ASSERT_EQ(
                run_program(ZVUNPACK_PATH, {"-palette", "small.hex", "small.zv,s.bmp"}, directory)
                    .status,
                0);
            const std::string bitmap = read_file(directory + "/s.bmp");
            // The pixels start at byte 118: 54 bytes of headers and 16 colour table entries of 4
            // bytes.
            ASSERT_GT(bitmap.size(), 118u);
            // The colour table: the file's colours as blue, green, red, 0, then black.
            for (int entry = 1; entry < kPaletteEntries; ++entry) {
                const std::string shown = bitmap.substr(54 + 4 * entry, 3);
                const std::string hex =
                    entry <= count ? palette.substr(7 * (entry - 1), 6) : "000000";
                // The digits are taken from the back, as the bitmap stores blue first: "8BAC0F"
                // becomes the bytes 0F, AC, 8B.
                const std::string bgr = {
                    static_cast<char>(std::stoi(hex.substr(4, 2), nullptr, 16)),
                    static_cast<char>(std::stoi(hex.substr(2, 2), nullptr, 16)),
                    static_cast<char>(std::stoi(hex.substr(0, 2), nullptr, 16))};
                EXPECT_EQ(shown, bgr) << "entry " << entry;
            }
            int beyond = 0;
            for (std::size_t i = 118; i < bitmap.size(); ++i) {
                const auto byte = static_cast<unsigned char>(bitmap[i]);
                // Each byte holds two pixels of four bits, checked one by one. Index 0 passes, as
                // it is the background and not a colour past the file's.
                beyond += (byte >> 4) > count;
                beyond += (byte & 0x0F) > count;
            }
            EXPECT_EQ(beyond, 0) << "pixels of colours past the file's";
        }
    }
}

// A value wholly a number is the number even when a file has that name; any other value
// names a file that exists; failing that, it is read as a number as before, with a hint.
TEST(PaletteFileRuns, ValuesAreNumbersOrExistingFiles) {
    const std::string directory = make_temp_directory();
    write_file(directory + "/in.bmp", test_picture());
    ASSERT_EQ(run_program(ZVPACK_PATH, {"in.bmp,in.zv"}, directory).status, 0);
    const std::string v9938 = read_file(ZV_SOURCE_DIR "/palettes/v9938.gpl");
    // All four files hold palette 1, so reading the file " 2" or "+3" in place of the number would
    // show as different bytes.
    for (const char* name : {"16colours.gpl", "1", " 2", "+3"})
        write_file(directory + "/" + name, v9938);
    struct Case {
        std::string value;
        int palette;       // the built-in palette the run must match
        std::string hint;  // on standard error, after "zvpack: " or "zvunpack: "
    };
    const std::vector<Case> cases = {
        {"16colours.gpl", 1, ""},
        {"1", 1, ""},
        {" 2", 2, ""},
        {"+3", 3, ""},
        {"2x", 2, "-palette 2x names no file and is not a number; taken as 2"},
        {"16colours.hex", 0,
         "-palette 16colours.hex names no file and is not a palette number (0 to 3); taken as 0"},
        {"7", 0, "-palette 7 is not a palette number (0 to 3); taken as 0"},
    };
    const auto pack = [&](const std::string& value, const std::string& destination) {
        return run_program(ZVPACK_PATH, {"-palette", value, "in.bmp," + destination}, directory);
    };
    const auto unpack = [&](const std::string& value, const std::string& destination) {
        return run_program(ZVUNPACK_PATH, {"-palette", value, "in.zv," + destination}, directory);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string number = std::to_string(c.palette);
        // The plain number gives the reference files, written afresh for each case. It brings no
        // hint of its own into the comparison, since the messages checked are those of the value
        // runs.
        ASSERT_EQ(pack(number, "number.zv").status, 0);
        ASSERT_EQ(unpack(number, "number.bmp").status, 0);
        const ProcessResult packed = pack(c.value, "value.zv");
        const ProcessResult unpacked = unpack(c.value, "value.bmp");
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(unpacked.status, 0);
        EXPECT_EQ(packed.errors, c.hint.empty() ? "" : "zvpack: " + c.hint + "\n");
        EXPECT_EQ(unpacked.errors, c.hint.empty() ? "" : "zvunpack: " + c.hint + "\n");
        EXPECT_TRUE(read_file(directory + "/value.zv") == read_file(directory + "/number.zv"));
        EXPECT_TRUE(read_file(directory + "/value.bmp") == read_file(directory + "/number.bmp"));
    }
    // -quiet leaves the hint out.
    const ProcessResult quiet =
        run_program(ZVPACK_PATH, {"-quiet", "-palette", "2x", "in.bmp,value.zv"}, directory);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.errors, "");
}

TEST(PaletteFileRuns, UnusablePaletteStopsBeforeAnyFile) {
    const std::string directory = make_temp_directory();
    write_file(directory + "/in.bmp", test_picture());
    write_file(directory + "/in.zv", std::string(10240, '\x12'));
    // Four megabytes of "#" after a good header, far over the 64 KB limit, so size alone is the
    // reason for the refusal.
    write_file(directory + "/big.gpl", "GIMP Palette\n" + std::string(4 << 20, '#'));
    write_file(directory + "/seven.hex", hex_lines(15) + "0123456\n");
    const struct {
        std::string value;
        std::string line;
    } cases[] = {
        {"missing.gpl", "Palette file missing.gpl: can't open file\n"},
        {"", "Palette file : can't open file\n"},
        {"big.gpl", "Palette file big.gpl: larger than a palette file can be (64 KB)\n"},
        {"seven.hex", "Palette file seven.hex: line 16: not a colour RRGGBB\n"},
        {".", "Palette file .: read error\n"},
    };
    for (const auto& c : cases) {
        // The palette stands between two conversions, and yet the first must not run either:
        // options are settled for the whole command line before any file is converted. The output
        // is compared whole, so nothing may follow the message.
        const ProcessResult packed = run_program(
            ZVPACK_PATH, {"in.bmp,a.zv", "-palette", c.value, "in.bmp,b.zv"}, directory);
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(packed.output, kZvpackBanner + c.line);
        const ProcessResult unpacked =
            run_program(ZVUNPACK_PATH, {"in.zv,a.bmp", "-palette", c.value}, directory);
        EXPECT_EQ(unpacked.status, 1);
        EXPECT_EQ(unpacked.output, kZvunpackBanner + c.line);
    }
    // Only the four inputs are left, so no run created a.zv, b.zv or a.bmp, not even an empty one.
    EXPECT_EQ(directory_names(directory),
              (std::vector<std::string>{"big.gpl", "in.bmp", "in.zv", "seven.hex"}));
    // The command line is judged first: a bad one shows the usage text, the palette unread.
    for (const char* program : {ZVPACK_PATH, ZVUNPACK_PATH}) {
        // No file to convert is named, which is what makes this command line a bad one.
        const ProcessResult unusable = run_program(program, {"-palette", "missing.gpl"}, directory);
        EXPECT_EQ(unusable.status, 1);
        EXPECT_NE(unusable.output.find("Usage: zv"), std::string::npos);
        EXPECT_EQ(unusable.output.find("Palette file"), std::string::npos);
    }
    // The last -palette counts: a number after a file name leaves the file unread.
    const ProcessResult later_number = run_program(
        ZVPACK_PATH, {"-palette", "missing.gpl", "in.bmp,n.zv", "-palette", "2"}, directory);
    // Success shows that missing.gpl was never needed, although it stands before the conversion on
    // the command line.
    EXPECT_EQ(later_number.status, 0);
    EXPECT_NE(later_number.output.find("Writing data... OK"), std::string::npos);
}

}  // namespace
