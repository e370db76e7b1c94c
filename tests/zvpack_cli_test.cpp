// zvpack run as a process: console texts, exit status, destination names and file forms.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pictures/bitmap.h"
#include "common/version.h"
#include "support/banners.h"
#include "support/files.h"
#include "support/process.h"

namespace {

// Compared byte for byte after the banner, both for an unusable command line and for --help, so a
// change to the program's text has to be made here as well. The "-- More --" line is part of the
// expected output. -quiet and -refine, which tests below use, are not in this text.
const std::string kUsage =
    "Usage: zvpack [options] <file[,dest]> [file[,dest]...]\n"
    "Available options are:\n"
    "-palette <value>    - Select palette [0]\n"
    "                      0 - original\n"
    "                      1 - V9938\n"
    "                      2 - original/black and white\n"
    "                      3 - V9938/black and white\n"
    "-dither <mode>      - Select dither mode [3]\n"
    "                      0 - No dither\n"
    "                      1 - 1st pass\n"
    "                      2 - 2nd pass\n"
    "                      3 - Both passes\n"
    "-weight <1,2,3,4>   - Set F-S dithering error weights [7,5,3,1]\n"
    "-noise <level>      - Select dithering noise level [50]\n"
    "                      0 - Minimum   100 - Maximum\n"
    "-centre <mode>      - Select centring mode [0]\n"
    "                      0 - Do not centre image\n"
    "                      1 - Centre image to 240x160\n"
    "                      2 - Centre image to 480x320\n"
    "                      3 - Centre image to 480x640\n"
    "-- More --\n"
    "-scale <mode>       - Select scaling mode [0]\n"
    "                      0 - Do not scale bitmap\n"
    "                      1 - Scale bitmap to 240x160\n"
    "                      2 - Scale bitmap to 480x320\n"
    "                      3 - Scale bitmap to 480x640\n"
    "-interpolate <mode> - Select interpolation mode used for scaling [1]\n"
    "                      0 - Do not use interpolation\n"
    "                      1 - Use linear interpolation\n"
    "-gamma <value>      - Select gamma adjustment [1.0]\n"
    "-brightness <value> - Select image brightness [50]\n"
    "                      0 - Darkest   100 - Brightest\n"
    "-grey               - Convert image to greyscale\n"
    "-filter <value>     - Select filter to apply to image data [0]\n"
    "                      0 - No filter\n"
    "                      1 - Smooth\n"
    "                      2 - Smooth +\n"
    "                      3 - Detail\n"
    "                      4 - Edge enhance\n"
    "                      5 - Edge enhance +\n"
    "                      6 - Find edges\n"
    "                      7 - Contour\n"
    "-debug              - Write pre-processing results to GAMMA.bmp,\n"
    "                      BRIGHT.bmp,GREY.bmp,SCALE.bmp and FILTER.bmp\n";

// Common ground of the tests: a temporary directory that serves as the program's working
// directory. Names in the arguments are therefore relative to it, while the test itself reaches
// the same files through path(). GoogleTest builds a new fixture object for each test, so pictures
// and outputs do not carry over from one test to the next.
class ZvpackTest : public testing::Test {
protected:
    void SetUp() override { directory_ = make_temp_directory(); }
    // Runs after a failed ASSERT too, so a test that stops half way still has its directory
    // removed, subfolders included.
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    // A colourful 24-bit picture: blue grows to the right, green downwards, red with both.
    void make_picture(const std::string& name, int width, int height) const {
        // The cast comes first so that the whole product is computed as size_t and not as int.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
                // The conversions to a byte wrap modulo 256, so larger pictures repeat the
                // pattern. Blue starts again at 0 in column 64 (4 * 64 = 256). Green falls from
                // 255 to 7 in row 31 and is back at 255 in row 32, where 255 - 256 = -1. Red
                // repeats once x + y reaches 128.
                pixel[0] = static_cast<std::uint8_t>(4 * x);
                pixel[1] = static_cast<std::uint8_t>(255 - 8 * y);
                pixel[2] = static_cast<std::uint8_t>(2 * (x + y));
            }
        }
        make_picture(name, width, height, pixels);
    }

    // Takes pixels as blue, green, red triples, row after row without padding, as the overload
    // above lays them out. ASSERT_EQ needs a function returning void and leaves this helper alone:
    // after a failed write the calling test still runs on, with the failure recorded.
    void make_picture(const std::string& name, int width, int height,
                      const std::vector<std::uint8_t>& pixels) const {
        ASSERT_EQ(
            write_bitmap(path(name).c_str(), 24, 0, width, width, height, pixels.data(), nullptr),
            0);
    }

    // Runs the program in the temporary directory, so a destination such as "out.zv" and the
    // bitmaps of -debug land there and go away with it.
    ProcessResult zvpack(const std::vector<std::string>& arguments) const {
        return run_program(ZVPACK_PATH, arguments, directory_);
    }

    // The error_code form of file_size does not throw. A missing file counts as 0 bytes, so a
    // comparison with an expected size fails as an ordinary mismatch instead of ending the test
    // with an exception.
    std::uintmax_t size_of(const std::string& name) const {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path(name), error);
        return error ? 0 : size;
    }

    std::string directory_;
};

// The console text of a successful one-line picture, destination as given.
std::string one_line_conversion(const std::string& source, const std::string& destination) {
    // Fits a picture of one row. The progress starts as "  0%", four backspaces take it back, the
    // single update for row 0 writes "  0%" again, and the end writes "100%". The destination
    // appears twice, in the Converting line and in the Opening line, so a caller expecting a
    // default name has to pass the absolute path that the program prints.
    return "Converting " + source + " to " + destination +
           "...\n Loading bitmap file... OK\n Converting bitmap data...   0%"
           "\b\b\b\b  0%\b\b\b\b100%\n Opening " +
           destination + "... OK\n Writing data... OK\n";
}

// Standard error names what is wrong first.
TEST_F(ZvpackTest, UnusableCommandLinesShowTheUsageText) {
    // The picture exists, so a run that wrongly accepted one of the lines naming it could load it
    // and would leave pic.zv behind, which the last check in the loop looks for.
    make_picture("pic.bmp", 8, 1);
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    };
    // Options without a file are unusable even when they are valid, and then standard error stays
    // empty. Option names are case-sensitive, so -Palette is unknown. Several unknown options are
    // reported one per line in the order given. An option that takes a value cannot be the last
    // argument.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"-palette", "1"}, ""},
        {{"-debug", "-grey"}, ""},
        {{"-Palette", "1", "pic.bmp"}, "zvpack: unknown option -Palette\n"},
        {{"-Scale", "1", "-size", "pic.bmp"},
         "zvpack: unknown option -Scale\nzvpack: unknown option -size\n"},
        {{"--palette", "pic.bmp"}, "zvpack: unknown option --palette\n"},
        {{"pic.bmp", "-gamma"}, "zvpack: -gamma needs a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = zvpack(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, kZvpackBanner + kUsage);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_FALSE(std::filesystem::exists(path("pic.zv")));
    }
}

// --help and -h print the usage text without waiting at "-- More --", whatever else the
// line holds; standard input stays open and unread, so a pause would hang until the timeout.
TEST_F(ZvpackTest, HelpAndVersionEndTheRunAtOnce) {
    make_picture("pic.bmp", 8, 1);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"pic.bmp", "-Scale", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // Opening the FIFO for both reading and writing does not block, and since the process then
        // holds a writing end itself, a read from it would wait instead of seeing the end of
        // input. If the program did pause, timeout would stop it after 20 seconds and exit with
        // 124, failing the status check.
        const ProcessResult result =
            run_after("mkfifo input && exec 0<>input && exec timeout 20 " ZVPACK_PATH " \"$@\"",
                      "sh", arguments, directory_);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, kZvpackBanner + kUsage);
        // -quiet is missing from the usage text on standard output, so finding it here shows that
        // the help also writes to standard error.
        EXPECT_NE(result.errors.find("-quiet"), std::string::npos) << result.errors;
        EXPECT_FALSE(std::filesystem::exists(path("pic.zv")));
        // mkfifo fails when the name exists, and the && chain would then stop before the program
        // starts, so the FIFO has to go before the next round.
        std::filesystem::remove(path("input"));
    }
    const ProcessResult version = zvpack({"--version", "pic.bmp"});
    EXPECT_EQ(version.status, 0);
    // The version line stands alone, without the banner that the other runs print first.
    EXPECT_EQ(version.output, "zvpack " ZV_VERSION "\n");
    EXPECT_EQ(version.errors, "");
    EXPECT_FALSE(std::filesystem::exists(path("pic.zv")));
    // A value is a value, also when it reads --help.
    const ProcessResult value = zvpack({"-gamma", "--help", "pic.bmp,out.zv"});
    // Had --help been taken as an option here, the run would also end with 0, but without writing
    // a file; the size check below tells the two apart.
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(size_of("out.zv"), 10240u);
}

// A value that is not one the option takes is read as the usage text describes, and
// standard error says what it was taken as; -quiet keeps it silent.
TEST_F(ZvpackTest, ValuesTakenAsSomethingElseGetAHint) {
    make_picture("pic.bmp", 8, 1);
    struct Case {
        std::vector<std::string> options;
        std::string errors;
    };
    // Reading stops at the first character that does not belong to the number, so "2,2" gives 2
    // and "5%" gives 5. In "8,x" the second weight becomes 0 and the two not given keep their
    // defaults 3 and 1, hence 8,0,3,1; a fifth weight is dropped. Noise and brightness go to the
    // nearer end of their range, palette and filter go to 0. The last case collects forms accepted
    // without a hint: a leading space or plus sign, an exponent, an empty weight and a repeated
    // option.
    const std::vector<Case> cases = {
        {{"-scale", "fit"}, "zvpack: -scale fit is not a number; taken as 0\n"},
        {{"-gamma", "2,2"}, "zvpack: -gamma 2,2 is not a number; taken as 2\n"},
        {{"-palette", "7"}, "zvpack: -palette 7 is not a palette number (0 to 3); taken as 0\n"},
        {{"-filter", "-2"}, "zvpack: -filter -2 is not a filter number (0 to 7); taken as 0\n"},
        {{"-noise", "5%"}, "zvpack: -noise 5% is not a number; taken as 5\n"},
        {{"-weight", "8,x"},
         "zvpack: -weight 8,x is not up to four numbers separated by commas; taken as 8,0,3,1\n"},
        {{"-weight", "1,2,3,4,5"},
         "zvpack: -weight 1,2,3,4,5 is not up to four numbers separated by commas; taken as "
         "1,2,3,4\n"},
        {{"-dither", "7", "-scale", "-1", "-centre", "9", "-interpolate", "2"},
         "zvpack: -dither 7 is not one of 0 to 3; taken as 3\n"
         "zvpack: -scale -1 is not one of 0 to 3; taken as 1\n"
         "zvpack: -centre 9 is not one of 0 to 3; taken as 1\n"
         "zvpack: -interpolate 2 is not one of 0 to 1; taken as 1\n"},
        {{"-noise", "150", "-brightness", "-3"},
         "zvpack: -noise 150 is not one of 0 to 100; taken as 100\n"
         "zvpack: -brightness -3 is not one of 0 to 100; taken as 0\n"},
        {{"-dither", "x", "-centre", "2y"},
         "zvpack: -dither x is not a number; taken as 0\n"
         "zvpack: -centre 2y is not a number; taken as 2\n"},
        {{"-scale", "1", "-gamma", " 2.2", "-gamma", "1e-1", "-weight", "7,,3", "-noise", "+100",
          "-palette", "+3", "-filter", "7"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = c.options;
        arguments.push_back("pic.bmp,out.zv");
        const ProcessResult result = zvpack(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, c.errors);
        // Placed after the file on purpose: -quiet silences the hints for options that stand
        // before it as well.
        arguments.push_back("-quiet");
        EXPECT_EQ(zvpack(arguments).errors, "");
    }
}

// What a hint says a value was taken as is what it does: the bytes are those of that value.
TEST_F(ZvpackTest, AValueTakenAsAnotherPacksAsThatOne) {
    make_picture("pic.bmp", 300, 40);
    struct Case {
        std::string option, value, taken;
    };
    // The dither mode 7 is taken as 3 and 6 as 2, which is what remains of each after subtracting
    // 4. An out-of-range -scale or -centre becomes 1, whereas a -scale that is no number becomes
    // 0.
    const std::vector<Case> cases = {
        {"-dither", "7", "3"},    {"-dither", "6", "2"},      {"-scale", "-1", "1"},
        {"-scale", "fit", "0"},   {"-centre", "9", "1"},      {"-interpolate", "2", "1"},
        {"-noise", "150", "100"}, {"-brightness", "-3", "0"}, {"-brightness", "120", "100"},
        {"-palette", "7", "0"},   {"-filter", "9", "0"},      {"-gamma", "2,2", "2"},
    };
    // The later of two equal options wins, so when -scale itself is under test its value is given
    // twice; a fixed "1" there would override it and make the comparison meaningless.
    const auto pack = [&](const Case& c, const std::string& value, const std::string& name) {
        // Scaling to 240x160 makes -interpolate count and keeps the picture whole.
        return zvpack(
            {c.option, value, "-scale", c.option == "-scale" ? value : "1", "pic.bmp," + name});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        const ProcessResult given = pack(c, c.value, "given.zv");
        ASSERT_EQ(given.status, 0);
        // The newline closes the number, so an expected "1" is not found in "taken as 100".
        EXPECT_NE(given.errors.find("; taken as " + c.taken + "\n"), std::string::npos)
            << given.errors;
        // Both names are reused in every round. Stopping when a run does not end with 0 keeps the
        // comparison from using files left by the round before.
        ASSERT_EQ(pack(c, c.taken, "taken.zv").status, 0);
        EXPECT_TRUE(read_file(path("given.zv")) == read_file(path("taken.zv")));
    }
    // The values do change the bytes, so that the comparisons above tell.
    ASSERT_EQ(zvpack({"-scale", "1", "-interpolate", "0", "pic.bmp,nearest.zv"}).status, 0);
    ASSERT_EQ(zvpack({"-scale", "1", "-interpolate", "1", "pic.bmp,bilinear.zv"}).status, 0);
    // If interpolation made no difference to this picture, the -interpolate case above would pass
    // whatever the value was taken as.
    EXPECT_FALSE(read_file(path("nearest.zv")) == read_file(path("bilinear.zv")));
}

// Only the top-left part of a picture larger than the screen is packed unless it is scaled
// or centred: standard error says so once the file is done.
TEST_F(ZvpackTest, APictureLargerThanTheScreenGetsAHint) {
    // One picture is too wide by 20 columns, one too tall by 60 rows, and the third has exactly
    // the largest size, 480x640, which still fits and must not cause a hint.
    make_picture("wide.bmp", 500, 8);
    make_picture("tall.bmp", 8, 700);
    make_picture("fits.bmp", 480, 640);
    const ProcessResult result =
        zvpack({"wide.bmp,wide.zv", "tall.bmp,tall.zv", "fits.bmp,fits.zv"});
    EXPECT_EQ(result.status, 0);
    const std::string fits = " fits it whole into 240x160, 480x320 or 480x640\n";
    // The whole of standard error is compared, so a hint about fits.bmp would fail here. The size
    // named as packed limits each side by itself: 500x8 becomes 480x8 and 8x700 becomes 8x640.
    EXPECT_EQ(result.errors,
              "zvpack: wide.bmp is 500x8, larger than the screen: only its top-left 480x8 is "
              "packed; -scale 1, 2 or 3" +
                  fits +
                  "zvpack: tall.bmp is 8x700, larger than the screen: only its top-left 8x640 is "
                  "packed; -scale 1, 2 or 3" +
                  fits);
    for (const char* option : {"-scale", "-centre", "-quiet"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> arguments = {option, "wide.bmp,wide.zv"};
        // -scale and -centre need a value and get "1" right after the option; -quiet takes none,
        // and a "1" there would be read as a file name. The std::string makes this a comparison of
        // text and not of pointers.
        if (option != std::string("-quiet")) arguments.insert(arguments.begin() + 1, "1");
        EXPECT_EQ(zvpack(arguments).errors, "");
    }
}

// "-" as the destination writes the Zarvel bytes to standard output and every console line
// to standard error; "-" as the source reads standard input, "-" alone both. The bytes are
// those of the file written by name.
TEST_F(ZvpackTest, StandardStreams) {
    make_picture("pic.bmp", 300, 20);
    ASSERT_EQ(zvpack({"pic.bmp,pic.zv"}).status, 0);
    const auto shell = [&](const std::string& command) {
        // The argument after the command becomes $0 in the shell, so the commands can start the
        // program as "$0" whatever characters its path contains.
        return run_program("/bin/sh", {"-c", command, ZVPACK_PATH}, directory_);
    };
    // sha256sum prints 64 hexadecimal digits, two spaces and the file name, which is "-" for
    // standard input. Keeping the digits and adding that ending gives the line expected from the
    // pipelines below.
    const std::string hash = shell("sha256sum pic.zv").output.substr(0, 64) + "  -\n";
    const ProcessResult piped = shell("\"$0\" pic.bmp,- | sha256sum");
    // A single console character on standard output would alter this hash, so it checks the
    // separation of the two streams as well as the bytes.
    EXPECT_EQ(piped.output, hash);
    EXPECT_NE(piped.errors.find(kZvpackBanner +
                                "Converting pic.bmp to -...\n Loading bitmap file... OK\n"),
              std::string::npos)
        << piped.errors;
    EXPECT_TRUE(piped.errors.ends_with(" Opening -... OK\n Writing data... OK\n")) << piped.errors;
    EXPECT_EQ(shell("\"$0\" - <pic.bmp | sha256sum").output, hash);
    EXPECT_EQ(shell("\"$0\" -quiet -,- <pic.bmp | sha256sum").output, hash);
    // Standard output redirected to a file: the bytes go there, the console does not.
    ASSERT_EQ(shell("\"$0\" pic.bmp,- >redirected.zv 2>/dev/null").status, 0);
    EXPECT_TRUE(read_file(path("redirected.zv")) == read_file(path("pic.zv")));
    // cat makes the input a pipe, which cannot be rewound, unlike the redirected file used above.
    // With a named destination the console text goes to standard output again.
    const ProcessResult from_input = shell("cat pic.bmp | \"$0\" -,in.zv");
    EXPECT_EQ(from_input.status, 0);
    EXPECT_TRUE(from_input.output.starts_with(kZvpackBanner + "Converting - to in.zv...\n"))
        << from_input.output;
    EXPECT_TRUE(read_file(path("in.zv")) == read_file(path("pic.zv")));
}

// -quiet: the progress line without percentages, ended by OK as the other steps are.
TEST_F(ZvpackTest, QuietLeavesOutThePercentages) {
    make_picture("pic.bmp", 8, 20);
    // The missing second file shows that -quiet also leaves out the count of failed files on
    // standard error, while its lines on standard output remain.
    const ProcessResult result = zvpack({"-quiet", "pic.bmp,out.zv", "missing.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(
        result.output.starts_with(kZvpackBanner +
                                  "Converting pic.bmp to out.zv...\n Loading bitmap file... "
                                  "OK\n Converting bitmap data... OK\n Opening out.zv... "
                                  "OK\n Writing data... OK\nConverting missing.bmp"))
        << result.output;
    EXPECT_EQ(result.errors, "");
}

// Checks all of standard output for the plainest run, banner included. A picture of 8x1 still
// gives a full 10240-byte file, since the size of the file follows its form and not the number of
// rows in the picture.
TEST_F(ZvpackTest, ConvertsWithExactConsoleText) {
    make_picture("pic.bmp", 8, 1);
    const ProcessResult result = zvpack({"pic.bmp,out.zv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kZvpackBanner + one_line_conversion("pic.bmp", "out.zv"));
    EXPECT_EQ(size_of("out.zv"), 10240u);
}

// With 20 rows the updates fall at rows 0, 8 and 16, that is 0, 8 * 100 / 20 = 40 and 80 percent,
// between the starting 0 and the closing 100. The four backspaces cover the four characters of a
// percentage.
TEST_F(ZvpackTest, ProgressShowsOneUpdatePerEightLines) {
    make_picture("pic.bmp", 8, 20);
    const ProcessResult result = zvpack({"pic.bmp,out.zv"});
    const std::string expected =
        " Converting bitmap data...   0%\b\b\b\b  0%\b\b\b\b 40%\b\b\b\b 80%\b\b\b\b100%\n";
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
}

// ZVPACK_THREADS only bounds how many threads pack a picture; outputs and console text stay
// the same whatever it holds, including values that are not a positive number.
TEST_F(ZvpackTest, TheThreadLimitLeavesOutputsAlone) {
    make_picture("pic.bmp", 480, 200);
    // Two files in one run, so that the order of the console text is checked across files too.
    const ProcessResult reference = zvpack({"pic.bmp,reference.zv", "pic.bmp,reference2.zv"});
    ASSERT_EQ(reference.status, 0);
    // Has to be read before the loop: the runs there write to the same names, so that their
    // console text can be compared with the reference unchanged.
    const std::string reference_bytes =
        read_file(path("reference.zv")) + read_file(path("reference2.zv"));
    for (const std::string value : {"1", "2", "3", "64", "0", "-2", "many", ""}) {
        SCOPED_TRACE("ZVPACK_THREADS=" + value);
        // env sets the variable for the started program alone, leaving the environment of the test
        // process as it is.
        const ProcessResult result = run_program("/usr/bin/env",
                                                 {"ZVPACK_THREADS=" + value, ZVPACK_PATH,
                                                  "pic.bmp,reference.zv", "pic.bmp,reference2.zv"},
                                                 directory_);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, reference.output);
        EXPECT_TRUE(read_file(path("reference.zv")) + read_file(path("reference2.zv")) ==
                    reference_bytes);
    }
}

// -refine 0 is the packing itself; refining passes have a progress line of their own after
// the packing's, and the thread limit never shows in their bytes either.
TEST_F(ZvpackTest, RefinesAfterThePackingWhateverTheThreads) {
    make_picture("pic.bmp", 480, 200);
    const ProcessResult packed = zvpack({"pic.bmp,packed.zv"});
    // Kept in memory because the next run overwrites the file; it uses the same destination so
    // that the console text can match as a whole.
    const std::string packed_bytes = read_file(path("packed.zv"));
    const ProcessResult unrefined = zvpack({"-refine", "0", "pic.bmp,packed.zv"});
    EXPECT_EQ(unrefined.output, packed.output);
    EXPECT_TRUE(read_file(path("packed.zv")) == packed_bytes);
    const ProcessResult refined = zvpack({"-refine", "2", "pic.bmp,refined.zv"});
    EXPECT_EQ(refined.status, 0);
    // Two passes show 0, 50 and 100 percent after the starting 0. The text around it pins the
    // place of the line: after the packing has reached 100% and before the destination is opened.
    EXPECT_NE(refined.output.find("\b\b\b\b100%\n Refining...   0%\b\b\b\b  0%\b\b\b\b 50%"
                                  "\b\b\b\b100%\n Opening refined.zv... OK\n"),
              std::string::npos)
        << refined.output;
    const std::string refined_bytes = read_file(path("refined.zv"));
    EXPECT_EQ(refined_bytes.size(), 40960u);
    // Shows that refining changes this picture; otherwise equal bytes under different thread
    // limits would say nothing about the refining passes.
    EXPECT_FALSE(refined_bytes == packed_bytes);
    for (const std::string value : {"1", "3"}) {
        SCOPED_TRACE("ZVPACK_THREADS=" + value);
        const ProcessResult result = run_program(
            "/usr/bin/env",
            {"ZVPACK_THREADS=" + value, ZVPACK_PATH, "-refine", "2", "pic.bmp,again.zv"},
            directory_);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(path("again.zv")) == refined_bytes);
    }
}

TEST_F(ZvpackTest, DestinationNames) {
    // The dot in the folder name is the point: for "my.dir/pic" the extension must be looked for
    // in the last part of the path, or the result would be "my.zv".
    std::filesystem::create_directory(path("my.dir"));
    for (const char* name : {"photo.bmp", "scan.2.bmp", "pic", "my.dir/pic", "a.bmp"}) {
        make_picture(name, 8, 1);
    }
    // A default destination is printed as an absolute path with links resolved, so the temporary
    // directory has to be put in that form before the texts can match.
    const std::string absolute = std::filesystem::canonical(directory_).string();
    struct Case {
        std::string argument, source, destination, written;
    };
    // Without a destination, the last extension alone is replaced ("scan.2.bmp" gives
    // "scan.2.zv"), and ".." is resolved in the destination but not in the source as printed. A
    // destination given after a comma is used as it stands, with no extension added. The first
    // comma separates, so later ones belong to the name.
    const std::vector<Case> cases = {
        {"photo.bmp", "photo.bmp", absolute + "/photo.zv", "photo.zv"},
        {"scan.2.bmp", "scan.2.bmp", absolute + "/scan.2.zv", "scan.2.zv"},
        {"pic", "pic", absolute + "/pic.zv", "pic.zv"},
        {"my.dir/pic", "my.dir/pic", absolute + "/my.dir/pic.zv", "my.dir/pic.zv"},
        {"./my.dir/../pic", "./my.dir/../pic", absolute + "/pic.zv", "pic.zv"},
        {"photo.bmp,out", "photo.bmp", "out", "out"},
        {"a.bmp,b,c", "a.bmp", "b,c", "b,c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const ProcessResult result = zvpack({c.argument});
        EXPECT_EQ(result.output, kZvpackBanner + one_line_conversion(c.source, c.destination));
        EXPECT_EQ(size_of(c.written), 10240u);
    }
}

// The destination is opened after the packing, so the progress has already reached 100% when the
// failure shows. The exit status stays 0 as for other failures of a single file.
TEST_F(ZvpackTest, DestinationsThatCannotBeOpenedFailAtTheOpeningStep) {
    make_picture("pic.bmp", 8, 1);
    std::filesystem::create_directory(path("folder"));
    for (const std::string destination : {"", "folder", "missing/out.zv"}) {
        SCOPED_TRACE(destination);
        const ProcessResult result = zvpack({"pic.bmp," + destination});
        EXPECT_EQ(result.status, 0);
        const std::string ending = "100%\n Opening " + destination + "... FAILED\n";
        EXPECT_TRUE(result.output.ends_with(ending)) << result.output;
    }
}

TEST_F(ZvpackTest, LoadFailuresAreReportedAndTheRunGoesOn) {
    make_picture("good.bmp", 8, 1);
    std::string header = read_file(path("good.bmp"));
    // The file header and the information header of a bitmap take 14 + 40 = 54 bytes; one byte
    // less makes the reading of the headers itself fail.
    write_file(path("short.bmp"), header.substr(0, 53));
    std::string wrong_signature = header;
    wrong_signature[1] = 'A';
    write_file(path("signature.bmp"), wrong_signature);
    std::string two_planes = header;
    // Byte 26 is the low byte of the plane count, which the bitmap format requires to be 1.
    two_planes[26] = 2;
    write_file(path("planes.bmp"), two_planes);
    std::string enormous = header.substr(0, 54);
    // Overwrites the width and height fields, four bytes each from offset 18, with a size too
    // large to allocate. The length is passed because the bytes include zeros, at which a plain C
    // string would end.
    enormous.replace(18, 8, std::string("\xC0\xC6\x2D\x00\x80\x84\x1E\x00", 8));
    write_file(path("enormous.bmp"), enormous);

    // The sources stand in the order of the reasons checked below, and the good one comes last to
    // show that five failures do not keep it from being converted.
    const ProcessResult result = zvpack({"missing.bmp", "short.bmp", "signature.bmp", "planes.bmp",
                                         "enormous.bmp", "good.bmp,good.zv"});
    EXPECT_EQ(result.status, 0);
    for (const char* reason :
         {"Can't open file", "Read error", "File is not Windows bitmap graphics file",
          "Incompatible file type", "Out of memory"}) {
        // The next "Converting" is part of the searched text, so a match proves both the reason
        // and that the run went on to another file.
        EXPECT_NE(result.output.find(std::string(" Loading bitmap file... FAILED: ") + reason +
                                     "\nConverting "),
                  std::string::npos)
            << reason;
    }
    EXPECT_TRUE(result.output.ends_with(one_line_conversion("good.bmp", "good.zv")));
    EXPECT_EQ(result.errors, "zvpack: 5 of 6 files failed\n");
}

// The exit status does not tell that files failed; a caller has to look at the count on standard
// error or at the console text.
TEST_F(ZvpackTest, EveryFileFailingStillExitsWithZero) {
    const ProcessResult result = zvpack({"missing1.bmp", "missing2.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "zvpack: 2 of 2 files failed\n");
    EXPECT_EQ(result.output, kZvpackBanner + "Converting missing1.bmp to " +
                                 std::filesystem::canonical(directory_).string() +
                                 "/missing1.zv...\n Loading bitmap file... FAILED: Can't open "
                                 "file\nConverting missing2.bmp to " +
                                 std::filesystem::canonical(directory_).string() +
                                 "/missing2.zv...\n Loading bitmap file... FAILED: Can't open "
                                 "file\n");
}

TEST_F(ZvpackTest, FileFormFollowsThePictureSize) {
    struct Case {
        int width, height;
        std::uintmax_t bytes;
    };
    // The sizes lie on both sides of each limit. Up to 240x160 gives 10240 bytes; one column or
    // row more gives 40960, the form of 480x320 with four times the pixels; more than 320 rows
    // gives twice that. A width above 480 does not lead to a larger form: 1000x100 stays at 40960.
    const std::vector<Case> cases = {{8, 8, 10240},     {240, 160, 10240}, {241, 160, 40960},
                                     {240, 161, 40960}, {200, 300, 40960}, {1000, 100, 40960},
                                     {240, 321, 81920}, {480, 640, 81920}, {300, 700, 81920}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        make_picture("pic.bmp", c.width, c.height);
        const ProcessResult result = zvpack({"pic.bmp,pic.zv"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(size_of("pic.zv"), c.bytes);
    }
}

// The picture fills mode 1 exactly and would fit the smallest form without centring. The file
// sizes show that the mode decides the form: 10240, 40960 and 81920 bytes for the same source.
TEST_F(ZvpackTest, CentringNeverCutsThePictureOff) {
    make_picture("pic.bmp", 240, 160);
    EXPECT_EQ(zvpack({"-centre", "1", "pic.bmp,one.zv"}).status, 0);
    EXPECT_EQ(size_of("one.zv"), 10240u);
    EXPECT_EQ(zvpack({"-centre", "2", "pic.bmp,two.zv"}).status, 0);
    EXPECT_EQ(size_of("two.zv"), 40960u);
    EXPECT_EQ(zvpack({"-centre", "3", "pic.bmp,three.zv"}).status, 0);
    EXPECT_EQ(size_of("three.zv"), 81920u);
}

TEST_F(ZvpackTest, OptionsApplyWhereverTheyStand) {
    make_picture("pic.bmp", 64, 16);
    ASSERT_EQ(zvpack({"-dither", "0", "-palette", "2", "pic.bmp,before.zv"}).status, 0);
    ASSERT_EQ(zvpack({"pic.bmp,after.zv", "-palette", "2", "-dither", "0"}).status, 0);
    // Palette 1 comes first and palette 2 later; equality with before.zv below shows that the last
    // one given counts.
    ASSERT_EQ(zvpack({"-palette", "1", "-dither", "0", "-palette", "2", "pic.bmp,last.zv"}).status,
              0);
    // Differs from before.zv in the palette alone. Without this file the equalities would also
    // hold if -palette were ignored.
    ASSERT_EQ(zvpack({"-dither", "0", "pic.bmp,default.zv"}).status, 0);
    // Compared as booleans: a failure should not print 10240 bytes.
    EXPECT_TRUE(read_file(path("before.zv")) == read_file(path("after.zv")));
    EXPECT_TRUE(read_file(path("before.zv")) == read_file(path("last.zv")));
    EXPECT_FALSE(read_file(path("before.zv")) == read_file(path("default.zv")));
}

// If -5 were read as an option, it would be unknown and the run would end with the usage text and
// status 1.
TEST_F(ZvpackTest, AValueThatBeginsWithADashIsStillAValue) {
    make_picture("pic.bmp", 8, 1);
    const ProcessResult result = zvpack({"-noise", "-5", "pic.bmp,out.zv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(size_of("out.zv"), 10240u);
    // The reverse case: -debug and -grey take no value. If -debug swallowed the next argument the
    // picture would be lost, and if -grey wanted one the line would be unusable.
    const ProcessResult flags = zvpack({"-debug", "pic.bmp,flag.zv", "-grey"});
    EXPECT_EQ(flags.status, 0);
    EXPECT_EQ(size_of("flag.zv"), 10240u);
}

// The numbers do not fit into 32 bits. "Darkening" shows that the brightness was still taken as
// below 50, and the size that the huge -centre led to the smallest form, as the out-of-range 9
// does above by being taken as 1.
TEST_F(ZvpackTest, HugeOptionValuesSaturate) {
    make_picture("pic.bmp", 16, 16);
    const ProcessResult result =
        zvpack({"-noise", "99999999999", "-weight", "99999999999,-99999999999,5,5", "-brightness",
                "-99999999999", "-centre", "99999999999", "pic.bmp,out.zv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find(" Darkening... OK"), std::string::npos);
    EXPECT_EQ(size_of("out.zv"), 10240u);
}

TEST_F(ZvpackTest, StagesRunOnlyWhenTheyChangeThePicture) {
    make_picture("pic.bmp", 8, 1);
    struct Case {
        std::vector<std::string> options;
        std::string message;  // empty when no stage runs
    };
    // 50 is the neutral brightness, so 49 and 51 are the nearest values that start a stage. A
    // gamma of 1.00000001 is too close to 1 to count, 1.0001 is not. Scaling keeps the
    // proportions: 8x1 grows by 240 / 8 = 30 to 240x30, not to the full 240x160. Filters outside 1
    // to 7 do nothing.
    const std::vector<Case> cases = {
        {{"-gamma", "1"}, ""},
        {{"-gamma", "1.00000001"}, ""},
        {{"-gamma", "1.0001"}, " Gamma-adjusting... OK"},
        {{"-brightness", "50"}, ""},
        {{"-brightness", "51"}, " Brightening... OK"},
        {{"-brightness", "49"}, " Darkening... OK"},
        {{"-grey"}, " Converting to greyscale... OK"},
        {{"-scale", "1"}, " Scaling to 240x30... OK"},
        {{"-filter", "8"}, ""},
        {{"-filter", "-2"}, ""},
        {{"-filter", "1"}, " Filtering... OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = c.options;
        arguments.push_back("pic.bmp,out.zv");
        const ProcessResult result = zvpack(arguments);
        const std::string loading = " Loading bitmap file... OK\n";
        const std::size_t after_loading = result.output.find(loading) + loading.size();
        // Without a stage the packing line must follow the loading line directly, so a stage that
        // ran needlessly would show up in this place.
        const std::string expected =
            c.message.empty() ? " Converting bitmap data..." : c.message + "\n";
        EXPECT_EQ(result.output.substr(after_loading, expected.size()), expected);
    }
}

TEST_F(ZvpackTest, DiagnosticBitmapsShowEveryStageInOrder) {
    // One pixel with blue 64, green 128, red 16, repeated.
    std::vector<std::uint8_t> pixels;
    // With a single colour throughout, smoothing and interpolation have nothing to mix, so the
    // last two bitmaps must keep the grey value and the expected numbers can be worked out by
    // hand.
    for (int i = 0; i < 12 * 8; ++i)
        pixels.insert(pixels.end(), {64, 128, 16});
    make_picture("pic.bmp", 12, 8, pixels);
    const ProcessResult result = zvpack({"-debug", "-gamma", "2", "-brightness", "60", "-grey",
                                         "-scale", "1", "-filter", "1", "pic.bmp,out.zv"});
    EXPECT_EQ(result.status, 0);
    struct Dump {
        const char* name;
        int width, height;
        std::uint8_t blue, green, red;
    };
    // gamma 2 maps 64, 128, 16 to 128, 181, 64; brightness 60 adds 20; the grey of
    // (148, 201, 84) is (11 * 148 + 59 * 201 + 30 * 84) / 100 = 160.
    const std::vector<Dump> dumps = {{"GAMMA.bmp", 12, 8, 128, 181, 64},
                                     {"BRIGHT.bmp", 12, 8, 148, 201, 84},
                                     {"GREY.bmp", 12, 8, 160, 160, 160},
                                     {"SCALE.bmp", 240, 160, 160, 160, 160},
                                     {"FILTER.bmp", 240, 160, 160, 160, 160}};
    for (const Dump& dump : dumps) {
        SCOPED_TRACE(dump.name);
        int width = 0, height = 0;
        ImageBuffer image;
        // Stops here on failure, because the checks below read the pixels of the image.
        ASSERT_EQ(read_bitmap(path(dump.name).c_str(), width, height, image), 0);
        EXPECT_EQ(width, dump.width);
        EXPECT_EQ(height, dump.height);
        EXPECT_EQ(image[0], dump.blue);
        EXPECT_EQ(image[1], dump.green);
        EXPECT_EQ(image[2], dump.red);
    }
    EXPECT_EQ(size_of("out.zv"), 10240u);
}

// Uses the same options as the test above apart from -debug, so that all five stages run and the
// missing bitmaps are due to that option alone.
TEST_F(ZvpackTest, NoDiagnosticBitmapsWithoutDebug) {
    make_picture("pic.bmp", 12, 8);
    EXPECT_EQ(zvpack({"-gamma", "2", "-brightness", "60", "-grey", "-scale", "1", "-filter", "1",
                      "pic.bmp,out.zv"})
                  .status,
              0);
    for (const char* name : {"GAMMA.bmp", "BRIGHT.bmp", "GREY.bmp", "SCALE.bmp", "FILTER.bmp"}) {
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    }
}

// On Linux /dev/full can be opened, but writing to it fails as if the disk were full. This
// separates a failure while writing from one while opening.
TEST_F(ZvpackTest, AFullDeviceFailsAtTheWritingStep) {
    make_picture("pic.bmp", 8, 1);
    const ProcessResult result = zvpack({"pic.bmp,/dev/full"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output.ends_with(" Opening /dev/full... OK\n Writing data... FAILED\n"))
        << result.output;
}

TEST_F(ZvpackTest, AWriteThatFailsPartWayKeepsTheEarlierFile) {
    make_picture("pic.bmp", 8, 1);
    write_file(path("out.zv"), "earlier contents");
    // A mode that new files do not usually get, so the check below notices if the file was
    // recreated.
    chmod(path("out.zv").c_str(), 0640);
    // 8 blocks of 512 bytes let the first 4096 bytes through and refuse the rest.
    const ProcessResult result = run_program(
        "/bin/sh",
        {"-c", std::string("ulimit -f 8; trap '' XFSZ; exec ") + ZVPACK_PATH + " pic.bmp,out.zv"},
        directory_);
    // The output needs 10240 bytes but 4096 are allowed. Ignoring XFSZ, which stays in force
    // across exec, makes the write return an error; by default the signal would kill the program
    // before it could report anything.
    EXPECT_TRUE(result.output.ends_with(" Writing data... FAILED\n")) << result.output;
    EXPECT_EQ(read_file(path("out.zv")), "earlier contents");
    struct stat status;
    ASSERT_EQ(stat(path("out.zv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // The full list of names also rules out a partly written temporary file left behind in the
    // directory.
    EXPECT_EQ(directory_names(directory_), (std::vector<std::string>{"out.zv", "pic.bmp"}));
}

TEST_F(ZvpackTest, AReplacedFileKeepsItsPermissions) {
    make_picture("pic.bmp", 8, 1);
    write_file(path("out.zv"), "earlier contents");
    // Differs from what a new file gets under common masks, 0644 with 022 for example, so that
    // kept permissions can be told from fresh ones.
    chmod(path("out.zv").c_str(), 0604);
    ASSERT_EQ(zvpack({"pic.bmp,out.zv"}).status, 0);
    struct stat status;
    ASSERT_EQ(stat(path("out.zv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0604u);
    // Confirms that the contents were replaced; an untouched old file would have passed the
    // permission check.
    EXPECT_EQ(status.st_size, 10240);
    ASSERT_EQ(zvpack({"pic.bmp,new.zv"}).status, 0);
    ASSERT_EQ(stat(path("new.zv").c_str(), &status), 0);
    // The mask can be read only by setting another one, so it is put back at once. The started
    // program inherits it, and a new file is expected to have 0666 without the masked bits.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

}  // namespace

namespace {

TEST_F(ZvpackTest, AStageWithoutMemoryGivesUpTheFile) {
    // Sanitizers with shadow memory reserve far more address space than the limit below allows, so
    // the program could not even start.
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit cannot hold the sanitizer";
    // An 8000x8000 picture (192 MB) loads within the limit, but its filtered copy does not,
    // even when it is tried again alone after running out of memory beside the other file.
    make_picture("small.bmp", 8, 1);
    std::string header = read_file(path("small.bmp")).substr(0, 54);
    header.replace(18, 8, std::string("\x40\x1F\x00\x00\x40\x1F\x00\x00", 8));
    write_file(path("big.bmp"), header);
    // Extends the 54 bytes of header to the full length of the picture; the added bytes read as
    // zeros, and no 192 MB buffer is needed in the test itself.
    std::filesystem::resize_file(path("big.bmp"), 54 + 8000ull * 8000 * 3);
    const ProcessResult result =
        run_program("/bin/sh",
                    {"-c", std::string("ulimit -v 350000; exec ") + ZVPACK_PATH +
                               " -filter 1 big.bmp,big.zv small.bmp,small.zv"},
                    directory_);
    EXPECT_EQ(result.status, 0);
    // The text joins the failed stage directly to the next file: no packing or opening line may
    // appear for the picture that was given up.
    EXPECT_NE(result.output.find(" Loading bitmap file... OK\n Filtering... FAILED: Out of "
                                 "memory\nConverting small.bmp"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(path("big.zv")));
    EXPECT_EQ(size_of("small.zv"), 10240u);
}

}  // namespace
