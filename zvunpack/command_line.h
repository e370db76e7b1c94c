#pragma once

#include "common/palettes.h"

// Copies entry background into entry 0.
void apply_background_colour(PaletteTable& palette, int background);

// The whole program: banner, command line, conversions. Returns the exit status.
int zvunpack_main(int argc, const char* const* argv);
