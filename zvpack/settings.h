#pragma once

#include "common/options.h"
#include "zvpack/pack_settings.h"

// The parsed command line of zvpack: one record for the whole run. The settings of the
// conversion are those of the library; the command line adds what it alone has.
struct EncoderSettings : PackSettings {
    bool debug = false;
    // A palette file named in place of a number; the driver reads it into palette_table.
    const char* palette_file = nullptr;
};

struct ParsedCommandLine {
    EncoderSettings settings;
    int file_count = 0;
    bool usable = true;
};

// First pass over argv[1..argc-1]: options wherever they stand, with the limits on
// palette and filter applied.
ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// True when argument i takes the next argument as its value (so the second pass skips it).
bool option_takes_value(const char* argument);
