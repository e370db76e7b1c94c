#pragma once

#include "common/options.h"
#include "zvpack/pack_settings.h"

// The parsed command line of zvpack: one record for the whole run. The settings of the
// conversion are those of the library; the command line adds what it alone has.
struct EncoderSettings : PackSettings {
    bool debug = false;
    bool quiet = false;  // no hints on standard error and no progress percentages
    // A palette file named in place of a number; the driver reads it into palette_table.
    const char* palette_file = nullptr;
};

struct ParsedCommandLine {
    EncoderSettings settings;
    int file_count = 0;
    OptionPass pass;
};

// First pass over argv[1..argc-1]: options wherever they stand, with the limits on
// palette and filter applied; what is wrong with the line, and values taken as something
// else than they say, are left in the notes.
ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// True when argument i takes the next argument as its value (so the second pass skips it).
bool option_takes_value(const char* argument);

// One option by its name without the dash, as the library and the page set them: the value
// as the command line gives it, and for a flag a number (0 clears it, null sets it).
// not_a_value: the text is not a value of the option (the command line would take it as
// another, with a hint).
enum class OptionStored { stored, unknown, needs_value, not_a_value };
OptionStored store_option(EncoderSettings& settings, const char* name, const char* value);

// True when settings hold nothing of the command line's own beyond the PackSettings.
inline bool only_pack_settings(const EncoderSettings& settings) {
    return !settings.debug && !settings.quiet && settings.palette_file == nullptr;
}

// The name of option index of those that store into PackSettings alone, in the order of the
// option table; null past the last.
const char* pack_option_name(int index);
