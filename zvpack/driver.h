#pragma once

#include "common/platform/derived_destination.h"
#include "common/platform/standard_streams.h"
#include "common/screen_image.h"
#include "zvpack/quantiser.h"
#include "zvpack/settings.h"

// What one run keeps from picture to picture: the screen it packs into, the packing
// context (its caches stay warm) and the noise generator's state, which runs on.
struct EncoderRun {
    PackingContextHandle context = create_packing_context();
    NoiseState noise;
    ScreenImage screen;
    WrittenFiles written;         // which a later derived destination does not replace
    StandardStreamNames streams;  // what "-" opens
};

// Converts one "file[,dest]" argument; 0 when the Zarvel file was written completely.
int convert_file(const char* argument, const EncoderSettings& settings, EncoderRun& run);

// The whole program: banner, command line, conversions. Returns the exit status.
int zvpack_main(int argc, const char* const* argv);
