#include "zvpack/settings.h"

#include "common/palette_file.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using StoreValue = void (*)(EncoderSettings&, const char*);

struct EncoderOption {
    const char* name;
    bool takes_value;
    StoreValue store;  // for flags on the command line the value is null
};

// The text of a decimal floating-point number at the start of text: white space, sign,
// digits, fraction, exponent. Anything strtof would take beyond that ("inf", "nan",
// hexadecimal) is not a number here.
std::string decimal_float_prefix(const char* text) {
    const char* p = text;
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
        any_digit = any_digit || p != fraction;
    }
    if (!any_digit) return "";
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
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
        settings.weights[index] = parse_decimal(field);
        field = std::strchr(field, ',');
        if (field != nullptr) ++field;
    }
}

// The last -palette counts, whether it gives a number or names a file.
void store_palette(EncoderSettings& settings, const char* value) {
    if (names_palette_number(value)) {
        settings.palette = static_cast<unsigned>(parse_decimal(value));
        settings.palette_file = nullptr;
    } else {
        settings.palette_file = value;
    }
}

// A flag is set by its presence on the command line; the library gives it a number, 0 to
// clear it.
bool flag_value(const char* value) {
    return value == nullptr || parse_decimal(value) != 0;
}

// clang-format off
constexpr EncoderOption encoder_options[] = {
    {"palette", true, store_palette},
    {"dither", true, [](EncoderSettings& s, const char* v) { s.dither = parse_decimal(v); }},
    {"scale", true, [](EncoderSettings& s, const char* v) { s.scale = parse_decimal(v); }},
    {"debug", false, [](EncoderSettings& s, const char* v) { s.debug = flag_value(v); }},
    {"centre", true, [](EncoderSettings& s, const char* v) { s.centre = parse_decimal(v); }},
    {"interpolate", true, [](EncoderSettings& s, const char* v) { s.interpolate = parse_decimal(v); }},
    {"grey", false, [](EncoderSettings& s, const char* v) { s.grey = flag_value(v); }},
    {"noise", true, [](EncoderSettings& s, const char* v) { s.noise = parse_decimal(v); }},
    {"brightness", true, [](EncoderSettings& s, const char* v) { s.brightness = parse_decimal(v); }},
    {"weight", true, store_weights},
    {"gamma", true, [](EncoderSettings& s, const char* v) { s.gamma = parse_float(v); }},
    {"filter", true, [](EncoderSettings& s, const char* v) { s.filter = static_cast<unsigned>(parse_decimal(v)); }},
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
        const char* argument = argv[i];
        if (argument[0] != '-') {
            ++parsed.file_count;
            continue;
        }
        const EncoderOption* option = find_option(encoder_options, argument);
        if (option == nullptr) {
            parsed.usable = false;
        } else if (!option->takes_value) {
            option->store(parsed.settings, nullptr);
        } else if (i + 1 >= argc) {
            parsed.usable = false;
        } else {
            option->store(parsed.settings, argv[++i]);
        }
    }
    limit_pack_settings(parsed.settings);
    return parsed;
}

OptionStored store_option(EncoderSettings& settings, const char* name, const char* value) {
    const std::string argument = std::string("-") + name;
    const EncoderOption* option = find_option(encoder_options, argument.c_str());
    if (option == nullptr) return OptionStored::unknown;
    if (value == nullptr && option->takes_value) return OptionStored::needs_value;
    option->store(settings, value);
    return OptionStored::stored;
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
