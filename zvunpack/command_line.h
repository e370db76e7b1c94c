#pragma once

#include "common/palettes.h"

// The whole program: banner, command line, conversions. Returns the exit status.
int zvunpack_main(int argc, const char* const* argv);
