#pragma once

// The plain records that the quantiser's face (quantiser.h) and its internals share: the
// diffusion weights, where a picture is placed, how progress is reported, how many threads
// pack, and the alpha of an opaque pixel. It includes nothing of the packing, so that the
// internal headers need not include quantiser.h.
#include <cstdint>

// 16.16 fixed-point fractions. They are 64 bits wide so that any raw weights the command
// line can give, and the noise shifts added to them, stay exact.
struct DiffusionWeights {
    std::int64_t left_weight;
    std::int64_t up_weight;
    std::int64_t up_right_weight;
    std::int64_t up_left_weight;
};

struct Placement {
    int left_margin;
    int top_margin;
};

// The least alpha of an opaque pixel: half of 255, rounded up.
inline constexpr int kOpaqueAlpha = 128;

// Called with 0, 8, 16, ... packed lines of height, in that order and one call at a time,
// though possibly from different threads.
using ProgressReport = void (*)(void* user, int lines_done, int height);
struct PackingProgress {
    ProgressReport report = nullptr;
    void* user = nullptr;
};

// limit: the most threads that pack the lines of one picture; 0 lets the quantiser
// choose. processors: the processors it may count as idle; 0 asks the machine. The output
// never depends on either, nor on interleaved: with false, each worker packs its lines one
// at a time, the plain way that the interleaved packing must match; nor on wide_lanes:
// with false, a thread alone packs in lanes of four even where the processor has eight.
struct PackingThreads {
    int limit = 0;
    int processors = 0;
    bool interleaved = true;
    bool wide_lanes = true;
};
