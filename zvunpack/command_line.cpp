/*
 * Turns the program's arguments into settings and then into converted files, walking the argument
 * list once for each purpose. The first walk stores option values, gathers notes about doubtful
 * ones and counts the files; out-of-range numbers are replaced only after it ends. The banner,
 * notes and any early answer come next, and may end the run. Otherwise one palette table is built
 * and shared by the second walk, which converts the files in order, so an option applies to every
 * file wherever it stands on the line.
 */
#include "zvunpack/command_line.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/options.h"
#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/platform/ending_signals.h"
#include "common/platform/standard_streams.h"
#include "common/version.h"
#include "zvunpack/decoder.h"

namespace {

// The defaults hold for options that are not given. The two string members borrow the caller's
// text rather than copying it, so that text must outlive the settings.
struct DecoderSettings {
    int palette = 0;
    const char* palette_file = nullptr;  // when set, names the palette instead
    int bgcolour = 1;
    bool quiet = false;  // no hints on standard error
    PictureKind kind = PictureKind::by_name;
    const char* unknown_format = nullptr;  // a -format value that names no kind written
};

constexpr char kProgram[] = "zvunpack";

using OptionSetter = void (*)(DecoderSettings& settings, const char* value);

// The last -palette counts, whether it gives a number or names a file.
void store_palette(DecoderSettings& settings, const char* value) {
    if (names_palette_number(value)) {
        settings.palette = parse_decimal(value);
        // Without this reset an earlier file name would still win in zvunpack_main, which reads
        // the file whenever one is set.
        settings.palette_file = nullptr;
    } else {
        settings.palette_file = value;
    }
}

// -format png or bmp: that kind whatever the destination's name.
void store_format(DecoderSettings& settings, const char* value) {
    // Clearing first lets a later good value cancel an earlier bad one: "-format gif -format bmp"
    // is accepted, while the reverse order is refused.
    settings.unknown_format = nullptr;
#if defined(ZV_WITH_PNG)
    // In a build without ZV_WITH_PNG the value "png" falls through to the unknown formats and the
    // line is refused.
    if (std::strcmp(value, "png") == 0) {
        settings.kind = PictureKind::png;
        return;
    }
#endif
    if (std::strcmp(value, "bmp") == 0) {
        settings.kind = PictureKind::bitmap;
    } else {
        settings.unknown_format = value;
    }
}

struct DecoderOption {
    const char* name;
    bool takes_value;
    // Also serves as the option's identity: describe_value compares this pointer, and treats
    // whatever is neither store_palette nor store_format as a background colour. A new option with
    // a value needs its own case there.
    OptionSetter store;
};

constexpr std::array<DecoderOption, 4> decoder_options = {{
    {"palette", true, store_palette},
    {"bgcolour", true,
     [](DecoderSettings& settings, const char* value) {
         settings.bgcolour = parse_decimal(value);
     }},
    {"quiet", false, [](DecoderSettings& settings, const char*) { settings.quiet = true; }},
    {"format", true, store_format},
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

// What the usage text leaves out, for --help.
constexpr char kMoreOptions[] =
    "zvunpack: also -format png|bmp (that kind whatever the destination's name), -quiet (no "
    "hints), --version, and - as a source (standard input) or destination (standard output); "
    "see man zvunpack\n";

struct ParsedCommandLine {
    DecoderSettings settings;
    int file_count = 0;
    OptionPass pass;
};

bool palette_in_range(int palette) {
    return palette >= 0 && palette < kBuiltinPaletteCount;
}

// Colour 0 is excluded, so the lowest accepted value is also the default.
bool bgcolour_in_range(int bgcolour) {
    return bgcolour >= 1 && bgcolour < kPaletteEntries;
}

// Values out of range are replaced; the hints say so.
void limit_settings(DecoderSettings& settings) {
    if (!bgcolour_in_range(settings.bgcolour)) settings.bgcolour = 1;
    if (!palette_in_range(settings.palette)) settings.palette = 0;
}

// The hint for a value that was taken as something other than it says, or nothing.
std::string describe_value(const DecoderOption& option, const char* value,
                           const DecoderSettings& settings) {
    // An unknown format is reported by parse_command_line after the last option, when it is known
    // which value counts.
    if (option.store == store_format) return "";
    const bool palette = option.store == store_palette;
    if (palette && settings.palette_file != nullptr) return "";
    const int number = palette ? settings.palette : settings.bgcolour;
    const bool in_range = palette ? palette_in_range(number) : bgcolour_in_range(number);
    const bool whole = is_whole_decimal(value);
    // Two separate faults are told apart here. "-bgcolour 20" is a whole number out of range and
    // gives "is not a colour number (1 to 15); taken as 1". Text that is not a whole number but
    // was read as 5 gives "is not a number; taken as 5".
    if (whole && in_range) return "";
    std::string reason = palette ? "a palette number (0 to 3)" : "a colour number (1 to 15)";
    if (in_range) reason = "a number";
    if (palette && !whole)
        reason = "names no file and is not " + reason;
    else
        reason = "is not " + reason;
    // These fallbacks must match limit_settings, which has not run yet, so number is still the
    // value as read.
    const int taken = in_range ? number : (palette ? 0 : 1);
    return reason + "; taken as " + std::to_string(taken);
}

// An option takes the next argument as its value whatever it looks like; an unknown
// option marks the line bad without consuming anything.
ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    for (int index = 1; index < argc; ++index) {
        if (is_file_argument(argv[index])) {
            ++parsed.file_count;
            continue;
        }
        read_option(decoder_options, argc, argv, index, parsed.pass,
                    [&](const DecoderOption& option, const char* value) {
                        // Storing comes first because describe_value reads the parsed number back
                        // from the settings.
                        option.store(parsed.settings, value);
                        return value == nullptr ? std::string()
                                                : describe_value(option, value, parsed.settings);
                    });
    }
    limit_settings(parsed.settings);
    if (parsed.settings.unknown_format != nullptr) {
        parsed.pass.usable = false;
        parsed.pass.notes.problems.push_back(std::string("-format ") +
                                             parsed.settings.unknown_format +
                                             " is not one of the kinds written (png, bmp)");
    }
    return parsed;
}

bool takes_value(const char* argument) {
    const DecoderOption* option = find_option(decoder_options, argument);
    return option != nullptr && option->takes_value;
}

// Only a line without bad options gets here. The count of files that failed.
int convert_file_arguments(int argc, const char* const* argv, const PaletteTable& palette,
                           const UnpackOutput& output) {
    // Carried from file to file, so a later conversion can take into account what this run has
    // already written.
    WrittenFiles written;
    int failed = 0;
    for (int index = 1; index < argc; ++index) {
        if (!is_file_argument(argv[index])) {
            // Values must be skipped just as in parsing, or the 2 of "-palette 2" could be
            // converted as a file.
            if (takes_value(argv[index])) ++index;
            continue;
        }
        // A failing file is reported on its own line and does not stop the run.
        if (convert_screen_file(argv[index], palette, written, output) != 0) ++failed;
    }
    return failed;
}

// The banner, and the help or the usage text when the run ends before any file: the exit
// status then, or -1.
int answer_command_line(const ParsedCommandLine& parsed) {
    // Version and help are answered before the notes and the usable check, so they return 0 even
    // beside a bad option.
    if (parsed.pass.request == CommandLineRequest::version) {
        std::fputs("zvunpack " ZV_VERSION "\n", stdout);
        return 0;
    }
    std::fputs(kBanner, stdout);
    if (parsed.pass.request == CommandLineRequest::help) {
        std::fputs(kUsage, stdout);
        // Flushed before writing to standard error, so the two texts keep their order when both
        // streams share a terminal.
        std::fflush(stdout);
        std::fputs(kMoreOptions, stderr);
        return 0;
    }
    std::fflush(stdout);
    print_notes(kProgram, parsed.pass.notes, parsed.settings.quiet);
    // A line with good options but no file also ends here with status 1.
    if (!parsed.pass.usable || parsed.file_count == 0) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 1;
    }
    return -1;
}

}  // namespace

int zvunpack_main(int argc, const char* const* argv) {
    ensure_standard_descriptors();
    prepare_ending_signals();
    const ParsedCommandLine parsed = parse_command_line(argc, argv);
    const UnpackOutput output{parsed.settings.kind, prepare_standard_streams(writes_standard_output(
                                                        argc, argv, takes_value))};
    const int early_status = answer_command_line(parsed);
    if (early_status >= 0) return early_status;
    // The built-in table is the starting point even when a palette file is then read into it.
    PaletteTable palette = select_palette(parsed.settings.palette);
    if (parsed.settings.palette_file != nullptr) {
        int colours = 0;
        const PaletteFileError error =
            read_palette_file(parsed.settings.palette_file, palette, &colours);
        // A palette file that cannot be used ends the run before any source is opened.
        if (error.problem != nullptr) {
            std::printf("%s\n",
                        describe_palette_error(parsed.settings.palette_file, error).c_str());
            std::fflush(stdout);
            return 1;
        }
        blacken_unused_entries(palette, colours);
    }
    // Applied last, so the chosen background works on the final table, whether built in or read
    // from a file.
    apply_background_colour(palette, parsed.settings.bgcolour);
    const int failed = convert_file_arguments(argc, argv, palette, output);
    std::fflush(stdout);
    // Failed conversions are reported as a count and leave the exit status at 0.
    print_failure_count(kProgram, failed, parsed.file_count, parsed.settings.quiet);
    return 0;
}
