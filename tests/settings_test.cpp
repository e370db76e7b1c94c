// How zvpack reads its command line into settings.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zvpack/settings.h"

namespace {

// Checks how the parser turns an argument list into encoder settings, a file count and a usable
// flag. The cases hand their arguments to this helper, which puts a program name in front, since
// the parser expects one at index 0, and passes on a count and an array of C strings. The pointers
// are gathered only after the insert, because the insert may move the strings they point into. The
// array has no null pointer at its end, so the count alone marks where it stops.
ParsedCommandLine parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "zvpack");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(Settings, DecimalIntegers) {
    // Leading spaces and a sign are accepted, and reading stops at the first character that is not
    // a digit, so "0x10" gives the 0 before the x. Values out of range clamp to the nearer limit:
    // 99999999999 still fits 64 bits, while the 24-digit number does not.
    const std::vector<std::pair<const char*, int>> cases = {{"12", 12},
                                                            {"12x", 12},
                                                            {"abc", 0},
                                                            {"", 0},
                                                            {"  +5", 5},
                                                            {"-7", -7},
                                                            {"0x10", 0},
                                                            {"2147483647", INT_MAX},
                                                            {"99999999999", INT_MAX},
                                                            {"-99999999999", INT_MIN},
                                                            {"999999999999999999999999", INT_MAX}};
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_decimal(text), value) << '"' << text << '"';
    }
}

TEST(Settings, Defaults) {
    const ParsedCommandLine parsed = parse({"pic.bmp"});
    const EncoderSettings& s = parsed.settings;
    EXPECT_TRUE(parsed.pass.usable);
    EXPECT_EQ(parsed.file_count, 1);
    EXPECT_EQ(s.palette, 0u);
    EXPECT_EQ(s.dither, 3);
    EXPECT_EQ(s.weights, (std::array<int, 4>{7, 5, 3, 1}));
    EXPECT_EQ(s.noise, 50);
    EXPECT_EQ(s.centre, 0);
    EXPECT_EQ(s.scale, 0);
    EXPECT_EQ(s.interpolate, 1);
    EXPECT_EQ(s.gamma, 1.0f);
    EXPECT_EQ(s.brightness, 50);
    EXPECT_FALSE(s.grey);
    EXPECT_EQ(s.filter, 0u);
    EXPECT_FALSE(s.debug);
}

TEST(Settings, WeightFields) {
    // Fields fill the weights from the left. An empty field counts as 0, missing trailing fields
    // keep what was there, and fields after the fourth are dropped. A repeated option builds on
    // the earlier one: "1,2,3" and then "9" gives 9,2,3 and the default 1.
    const std::vector<std::pair<std::vector<std::string>, std::array<int, 4>>> cases = {
        {{"-weight", "8"}, {8, 5, 3, 1}},    {{"-weight", "2,1"}, {2, 1, 3, 1}},
        {{"-weight", "7,,3"}, {7, 0, 3, 1}}, {{"-weight", "1,2,3,4,5,6"}, {1, 2, 3, 4}},
        {{"-weight", ",9"}, {0, 9, 3, 1}},   {{"-weight", "1,2,3", "-weight", "9"}, {9, 2, 3, 1}},
    };
    for (const auto& [arguments, weights] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::vector<std::string> with_file = arguments;
        with_file.push_back("pic.bmp");
        EXPECT_EQ(parse(with_file).settings.weights, weights);
    }
}

TEST(Settings, GammaIsADecimalNumberStoredAsFloat) {
    // Words and hexadecimal forms that strtod would accept, such as "inf" and "0x10", give 0 here.
    // An exponent without digits is ignored, and 1.00000001 rounds to exactly 1.0f.
    const std::vector<std::pair<const char*, float>> cases = {
        {"2.2", 2.2f}, {"1e-1", 0.1f},    {".5", 0.5f},        {"3.", 3.0f},
        {"abc", 0.0f}, {"inf", 0.0f},     {"nan", 0.0f},       {"0x10", 0.0f},
        {"2e", 2.0f},  {" -1.5x", -1.5f}, {"1.00000001", 1.0f}};
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse({"-gamma", text, "a.bmp"}).settings.gamma, value) << '"' << text << '"';
    }
}

TEST(Settings, PaletteAndFilterLimits) {
    EXPECT_EQ(parse({"-palette", "1", "-palette", "3", "a"}).settings.palette, 3u);
    EXPECT_EQ(parse({"-palette", "4", "a"}).settings.palette, 0u);
    // A negative number must fall back to 0 and not wrap round to a large unsigned value.
    EXPECT_EQ(parse({"-palette", "-1", "a"}).settings.palette, 0u);
    EXPECT_EQ(parse({"-filter", "7", "a"}).settings.filter, 7u);
    EXPECT_EQ(parse({"-filter", "8", "a"}).settings.filter, 0u);
    EXPECT_EQ(parse({"-filter", "-2", "a"}).settings.filter, 0u);
}

TEST(Settings, ValuesAreTakenWhateverTheyLookLike) {
    // "-centre" consumes "-debug" as its value, so debug stays off and pic.bmp is the only file.
    const ParsedCommandLine parsed = parse({"-noise", "-5", "-centre", "-debug", "pic.bmp"});
    EXPECT_TRUE(parsed.pass.usable);
    EXPECT_EQ(parsed.file_count, 1);
    EXPECT_EQ(parsed.settings.noise, -5);
    EXPECT_FALSE(parsed.settings.debug);
    EXPECT_TRUE(option_takes_value("-centre"));
    EXPECT_FALSE(option_takes_value("-debug"));
    EXPECT_FALSE(option_takes_value("-grey"));
}

TEST(Settings, UnusableCommandLines) {
    EXPECT_FALSE(parse({"-Palette", "1", "a"}).pass.usable);
    // A leading dash followed by a name makes an option even when a comma follows.
    EXPECT_FALSE(parse({"-x,a", "a"}).pass.usable);
    // "-" alone and "-,dest" are file arguments that read standard input.
    EXPECT_EQ(parse({"-", "-,a.zv", "a"}).file_count, 3);
    EXPECT_FALSE(parse({"a", "-gamma"}).pass.usable);
    EXPECT_EQ(parse({"-palette", "1"}).file_count, 0);
    // An unknown option does not take the next argument as its value.
    EXPECT_EQ(parse({"-size", "a"}).file_count, 1);
}

}  // namespace
