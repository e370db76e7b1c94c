#pragma once

#include "zvpack/settings.h"

// Converts one "file[,dest]" argument; 0 when the Zarvel file was written completely.
int convert_file(const char* argument, EncoderSettings settings);

// The whole program: banner, command line, conversions. Returns the exit status.
int zvpack_main(int argc, const char* const* argv);
