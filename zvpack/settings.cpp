// zvpack's command line: the option table, how each value is read, and the hints on values
// that were taken as something other than they say.
#include "zvpack/settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/palette_file.h"
#include "zvpack/noise.h"
#include "zvpack/tone.h"

namespace {

using StoreValue = void (*)(EncoderSettings&, const char*);
// What a stored value was taken as, when the text was not a valid value of the option:
// the reason and the value used, or nothing.
using DescribeValue = std::string (*)(const char* value, const EncoderSettings& settings);

struct EncoderOption {
    const char* name;
    bool takes_value;
    StoreValue store;           // for flags on the command line the value is null
    DescribeValue taken_value;  // null for flags
};

// The text of a decimal floating-point number at the start of text: white space, sign,
// digits, fraction, exponent. Anything strtof would take beyond that ("inf", "nan",
// hexadecimal) is not a number here.
std::string decimal_float_prefix(const char* text) {
    const char* p = text;
    // The cast matters: the ctype functions are undefined for negative values, which a plain char
    // above 127 may be.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    bool any_digit = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        // Digits on either side of the point are enough, so "5." and ".5" are numbers while "."
        // alone gives an empty string.
        any_digit = any_digit || p != fraction;
    }
    if (!any_digit) return "";
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        // An exponent counts only when a digit follows it; otherwise p stays before the letter,
        // and "2e+" yields "2".
        if (std::isdigit(static_cast<unsigned char>(*exponent))) {
            p = exponent;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    return std::string(start, p);
}

float parse_float(const char* text) {
    const std::string number = decimal_float_prefix(text);
    return number.empty() ? 0.0f : std::strtof(number.c_str(), nullptr);
}

// Up to four fields separated by commas; a field whose comma is absent keeps its value.
void store_weights(EncoderSettings& settings, const char* value) {
    const char* field = value;
    for (int index = 0; index < 4 && field != nullptr; ++index) {
        // "9,4" replaces the first two weights and leaves the last two as they were; anything
        // after a fourth comma is ignored.
        settings.weights[index] = parse_decimal(field);
        field = std::strchr(field, ',');
        if (field != nullptr) ++field;
    }
}

// The last -palette counts, whether it gives a number or names a file.
void store_palette(EncoderSettings& settings, const char* value) {
    if (names_palette_number(value)) {
        settings.palette = static_cast<unsigned>(parse_decimal(value));
        // Clearing the file lets a number given after a file name win.
        settings.palette_file = nullptr;
    } else {
        // Only the pointer is kept, so the argument string must outlive the settings.
        settings.palette_file = value;
    }
}

// A flag is set by its presence on the command line; the library gives it a number, 0 to
// clear it.
bool flag_value(const char* value) {
    return value == nullptr || parse_decimal(value) != 0;
}

unsigned limited(unsigned number, unsigned last) {
    return number > last ? 0 : number;
}

std::string describe_integer(const char* value, const EncoderSettings&) {
    if (is_whole_decimal(value)) return "";
    return "is not a number; taken as " + std::to_string(parse_decimal(value));
}

// A mode or level of the values first to last that the usage text lists; taken is what
// the number acts as.
std::string describe_range(const char* value, int number, int first, int last, int taken) {
    const bool in_range = number >= first && number <= last;
    if (in_range && is_whole_decimal(value)) return "";
    if (in_range) return "is not a number; taken as " + std::to_string(number);
    return "is not one of " + std::to_string(first) + " to " + std::to_string(last) +
           "; taken as " + std::to_string(taken);
}

// Bit 0 the first pass, bit 1 the second: the other bits do nothing.
std::string describe_dither(const char* value, const EncoderSettings& settings) {
    return describe_range(value, settings.dither, 0, kLastMode, settings.dither & kLastMode);
}

// Any mode but 0 to 3 acts as 1, the 240x160 box.
std::string describe_scale(const char* value, const EncoderSettings& settings) {
    return describe_range(value, settings.scale, 0, kLastMode, 1);
}

std::string describe_centre(const char* value, const EncoderSettings& settings) {
    return describe_range(value, settings.centre, 0, kLastMode, 1);
}

std::string describe_interpolate(const char* value, const EncoderSettings& settings) {
    return describe_range(value, settings.interpolate, 0, kLastInterpolation, 1);
}

std::string describe_noise(const char* value, const EncoderSettings& settings) {
    return describe_range(value, settings.noise, 0, kMaxLevel,
                          std::clamp(settings.noise, 0, kMaxNoise));
}

// The level the brightness stage works with, from the offset it adds.
std::string describe_brightness(const char* value, const EncoderSettings& settings) {
    return describe_range(value, settings.brightness, 0, kMaxLevel,
                          (brightness_offset(settings.brightness) + 100) / 2);
}

// Numbers of a table from 0 to last; any other number is taken as 0.
std::string describe_table_number(const char* value, unsigned number, unsigned last,
                                  const char* table) {
    const bool whole = is_whole_decimal(value);
    if (whole && number <= last) return "";
    const std::string what =
        number <= last ? std::string("a number")
                       : std::string("a ") + table + " number (0 to " + std::to_string(last) + ")";
    return "is not " + what + "; taken as " + std::to_string(limited(number, last));
}

std::string describe_palette(const char* value, const EncoderSettings& settings) {
    if (settings.palette_file != nullptr) return "";
    const std::string number =
        describe_table_number(value, settings.palette, kLastBuiltinPalette, "palette");
    if (number.empty() || is_whole_decimal(value)) return number;
    return "names no file and " + number;
}

std::string describe_filter(const char* value, const EncoderSettings& settings) {
    return describe_table_number(value, settings.filter, kLastFilter, "filter");
}

// Empty fields are 0 and count as numbers; a fifth field is ignored.
std::string describe_weights(const char* value, const EncoderSettings& settings) {
    bool valid = true;
    const char* field = value;
    for (int index = 0; field != nullptr; ++index) {
        const char* comma = std::strchr(field, ',');
        const std::string text = comma == nullptr ? std::string(field) : std::string(field, comma);
        valid = valid && index < 4 && (text.empty() || is_whole_decimal(text.c_str()));
        field = comma == nullptr ? nullptr : comma + 1;
    }
    if (valid) return "";
    std::string taken;
    for (const int weight : settings.weights) {
        if (!taken.empty()) taken += ',';
        taken += std::to_string(weight);
    }
    return "is not up to four numbers separated by commas; taken as " + taken;
}

std::string describe_gamma(const char* value, const EncoderSettings& settings) {
    const char* text = value;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (!decimal_float_prefix(value).empty() && decimal_float_prefix(value) == text) return "";
    char taken[32];
    std::snprintf(taken, sizeof taken, "%g", static_cast<double>(settings.gamma));
    return std::string("is not a number; taken as ") + taken;
}

// clang-format off
constexpr EncoderOption encoder_options[] = {
    {"palette", true, store_palette, describe_palette},
    {"dither", true, [](EncoderSettings& s, const char* v) { s.dither = parse_decimal(v); }, describe_dither},
    {"scale", true, [](EncoderSettings& s, const char* v) { s.scale = parse_decimal(v); }, describe_scale},
    {"debug", false, [](EncoderSettings& s, const char* v) { s.debug = flag_value(v); }, nullptr},
    {"centre", true, [](EncoderSettings& s, const char* v) { s.centre = parse_decimal(v); }, describe_centre},
    {"interpolate", true, [](EncoderSettings& s, const char* v) { s.interpolate = parse_decimal(v); }, describe_interpolate},
    {"grey", false, [](EncoderSettings& s, const char* v) { s.grey = flag_value(v); }, nullptr},
    {"noise", true, [](EncoderSettings& s, const char* v) { s.noise = parse_decimal(v); }, describe_noise},
    {"brightness", true, [](EncoderSettings& s, const char* v) { s.brightness = parse_decimal(v); }, describe_brightness},
    {"weight", true, store_weights, describe_weights},
    {"gamma", true, [](EncoderSettings& s, const char* v) { s.gamma = parse_float(v); }, describe_gamma},
    {"filter", true, [](EncoderSettings& s, const char* v) { s.filter = static_cast<unsigned>(parse_decimal(v)); }, describe_filter},
    {"quiet", false, [](EncoderSettings& s, const char* v) { s.quiet = flag_value(v); }, nullptr},
    {"refine", true, [](EncoderSettings& s, const char* v) { s.refine = parse_decimal(v); }, describe_integer},
};
// clang-format on

}  // namespace

bool option_takes_value(const char* argument) {
    const EncoderOption* option = find_option(encoder_options, argument);
    return option != nullptr && option->takes_value;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    for (int i = 1; i < argc; ++i) {
        if (is_file_argument(argv[i])) {
            ++parsed.file_count;
            continue;
        }
        read_option(encoder_options, argc, argv, i, parsed.pass,
                    [&](const EncoderOption& option, const char* value) {
                        option.store(parsed.settings, value);
                        return value == nullptr ? std::string()
                                                : option.taken_value(value, parsed.settings);
                    });
    }
    limit_pack_settings(parsed.settings);
    return parsed;
}

OptionStored store_option(EncoderSettings& settings, const char* name, const char* value) {
    const std::string argument = std::string("-") + name;
    const EncoderOption* option = find_option(encoder_options, argument.c_str());
    if (option == nullptr) return OptionStored::unknown;
    if (value == nullptr && option->takes_value) return OptionStored::needs_value;
    // A flag's value is 0 or 1.
    if (!option->takes_value && value != nullptr && std::strcmp(value, "0") != 0 &&
        std::strcmp(value, "1") != 0) {
        return OptionStored::not_a_value;
    }
    option->store(settings, value);
    // The command line hints at a value taken as something other than it says; here such a
    // value is refused.
    const bool taken_otherwise = value != nullptr && option->taken_value != nullptr &&
                                 !option->taken_value(value, settings).empty();
    return taken_otherwise ? OptionStored::not_a_value : OptionStored::stored;
}

const char* pack_option_name(int index) {
    int found = 0;
    for (const EncoderOption& option : encoder_options) {
        EncoderSettings probe;
        option.store(probe, "1");
        if (only_pack_settings(probe) && found++ == index) return option.name;
    }
    return nullptr;
}
