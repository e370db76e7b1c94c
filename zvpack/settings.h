#pragma once

#include <array>

#include "common/maths_library.h"
#include "common/options.h"
#include "common/palettes.h"

// The parsed command line of zvpack: one record for the whole run.
struct EncoderSettings {
    unsigned palette = 0;                       // built-in table, 0..3
    int dither = 3;                             // bit 0 first pass, bit 1 second pass
    std::array<int, 4> weights = {7, 5, 3, 1};  // left, up, up-right, up-left
    int noise = 50;                             // limited to 0..100 by the quantiser
    int centre = 0;                             // 0 none, 2 480x320, 3 480x640, else 240x160
    int scale = 0;                              // 0 none, 2 480x320, 3 480x640, else 240x160
    int interpolate = 1;                        // 0 nearest sample, else bilinear
    float gamma = 1.0f;
    int brightness = 50;
    bool grey = false;
    unsigned filter = 0;  // 0 none, 1..7 a built-in filter
    bool debug = false;
    // A palette file named in place of a number, and the table read from it.
    const char* palette_file = nullptr;
    const PaletteTable* loaded_palette = nullptr;
    // The maths library's pow, opened for each file whose gamma is not 1.
    PowerFunction power = nullptr;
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
