#pragma once

// Packing a picture into the screen image: the settings, the context a caller keeps for
// its pictures, and the operations the programs call.
#include <array>
#include <cstdint>
#include <memory>

#include "common/palettes.h"
#include "common/screen_image.h"
#include "zvpack/colour.h"
#include "zvpack/noise.h"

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

// The distance tables are constant; this stays for callers that prepare them first.
void init_distance_tables();

// Nearest of colours 1..15 of the palette; the lowest number wins ties.
int nearest_colour(int red, int green, int blue, const PaletteTable& palette);

DiffusionWeights normalise_weights(const std::array<int, 4>& raw);

Placement compute_placement(int centre, int width, int height);

// The lines of a picture of this height placed this far down that lie inside the area.
int packed_height(int height, int top_margin);

// The least alpha of an opaque pixel: half of 255, rounded up.
inline constexpr int kOpaqueAlpha = 128;

// How one picture is packed: the settings of the same names in zvpack.
struct PackingSettings {
    const PaletteTable* palette = &builtin_palettes[0];
    int dither = 3;
    std::array<int, 4> weights = {7, 5, 3, 1};
    int noise = 50;  // limited to 0..100
    int centre = 0;
    // The picture's alpha values, one byte a pixel in the rows of the colours, or none.
    // Pixels below kOpaqueAlpha are transparent and become colour 0.
    const std::uint8_t* alpha = nullptr;
};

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

// The job, the error rows and the worker caches of the quantiser (about 890 KB). A caller
// creates one and may reuse it from picture to picture, which keeps the caches warm; one
// context packs one picture at a time, and separate contexts work independently.
struct PackingContext;
struct PackingContextDeleter {
    void operator()(PackingContext* context) const;
};
using PackingContextHandle = std::unique_ptr<PackingContext, PackingContextDeleter>;

// A new context, or none when memory is short.
PackingContextHandle create_packing_context();

void set_packing_threads(PackingContext& context, PackingThreads threads);

// How many threads packed lines of the last picture.
int workers_used(const PackingContext& context);

// The processors a picture's threads may count on, of allowed, while runnable threads of
// the whole machine (this one included) are ready to run: all that nothing else uses while
// at most a quarter of them are busy, else one.
int idle_processors(int allowed, int runnable);

// The threads for a picture of blocks_per_line blocks of 8 pixels across and lines lines:
// at least 1, at most limit when it is positive, never more than processors.
int worker_count(int blocks_per_line, int lines, int dither, int processors, int limit);

// Places the picture (blue, green, red bytes, rows top-down without gaps) in the 480x640
// area, clears the screen and fills every cell line the picture reaches, reporting
// progress. The noise state moves on by the draws the picture took. Returns the packed
// height.
int quantise_picture(PackingContext& context, const std::uint8_t* image, int width, int height,
                     const PackingSettings& settings, NoiseState& noise, ScreenImage& screen,
                     PackingProgress progress = {});
