#include "zvunpack/command_line.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/options.h"
#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/platform/ending_signals.h"
#include "common/platform/standard_streams.h"
#include "common/version.h"
#include "zvunpack/decoder.h"

namespace {

struct DecoderSettings {
    int palette = 0;
    const char* palette_file = nullptr;  // when set, names the palette instead
    int bgcolour = 1;
};

using OptionSetter = void (*)(DecoderSettings& settings, const char* value);

// The last -palette counts, whether it gives a number or names a file.
void store_palette(DecoderSettings& settings, const char* value) {
    if (names_palette_number(value)) {
        settings.palette = parse_decimal(value);
        settings.palette_file = nullptr;
    } else {
        settings.palette_file = value;
    }
}

struct DecoderOption {
    const char* name;
    OptionSetter store;
};

constexpr std::array<DecoderOption, 2> decoder_options = {{
    {"palette", store_palette},
    {"bgcolour", [](DecoderSettings& settings,
                    const char* value) { settings.bgcolour = parse_decimal(value); }},
}};

constexpr const char* kBanner =
    "zvunpack: Zarvel to Windows bitmap converter\n"
    "zvunpack " ZV_VERSION
    ", written for the Zarvel display by the zvpack authors\n"
    "This program supports both 10k binaries and 40 and 80k workspace images\n";

constexpr const char* kUsage =
    "Usage: zvunpack [options] <file[,dest]> [file[,dest]...]\n"
    "Available options are:\n"
    "-palette <value>  - Select palette [0]\n"
    "                    0 - original\n"
    "                    1 - V9938\n"
    "                    2 - original/black and white\n"
    "                    3 - V9938/black and white\n"
    "-bgcolour <value> - Select background colour [1]\n";

struct ParsedCommandLine {
    DecoderSettings settings;
    int file_count = 0;
    bool bad = false;
};

bool is_option(const char* argument) {
    return argument[0] == '-';
}

// Values out of range are replaced without a word.
void limit_settings(DecoderSettings& settings) {
    if (settings.bgcolour < 1 || settings.bgcolour >= kPaletteEntries) settings.bgcolour = 1;
    if (settings.palette < 0 || settings.palette >= kBuiltinPaletteCount) settings.palette = 0;
}

// An option takes the next argument as its value whatever it looks like; an unknown
// option marks the line bad without consuming anything.
ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        if (!is_option(argument)) {
            ++parsed.file_count;
            continue;
        }
        const DecoderOption* option = find_option(decoder_options, argument);
        if (option == nullptr || index + 1 >= argc) {
            parsed.bad = true;
            continue;
        }
        ++index;
        option->store(parsed.settings, argv[index]);
    }
    limit_settings(parsed.settings);
    return parsed;
}

// Only a line without bad options gets here, so every dash starts an option and its value.
void convert_file_arguments(int argc, const char* const* argv, const PaletteTable& palette) {
    WrittenFiles written;
    for (int index = 1; index < argc; ++index) {
        if (is_option(argv[index])) {
            ++index;
            continue;
        }
        // A failing file is reported on its own line and does not stop the run.
        (void)convert_screen_file(argv[index], palette, written);
    }
}

}  // namespace

int zvunpack_main(int argc, const char* const* argv) {
    ensure_standard_descriptors();
    prepare_ending_signals();
    std::fputs(kBanner, stdout);
    const ParsedCommandLine parsed = parse_command_line(argc, argv);
    if (parsed.bad || parsed.file_count == 0) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 1;
    }
    PaletteTable palette = select_palette(parsed.settings.palette);
    if (parsed.settings.palette_file != nullptr) {
        const PaletteFileError error = read_palette_file(parsed.settings.palette_file, palette);
        if (error.problem != nullptr) {
            std::printf("%s\n",
                        describe_palette_error(parsed.settings.palette_file, error).c_str());
            std::fflush(stdout);
            return 1;
        }
    }
    apply_background_colour(palette, parsed.settings.bgcolour);
    convert_file_arguments(argc, argv, palette);
    std::fflush(stdout);
    return 0;
}
