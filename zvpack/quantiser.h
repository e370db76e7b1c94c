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
#include "zvpack/packing_types.h"

// The distance tables are constant; this stays for callers that prepare them first.
void init_distance_tables();

// Nearest of colours 1..15 of the palette; the lowest number wins ties.
int nearest_colour(int red, int green, int blue, const PaletteTable& palette);

DiffusionWeights normalise_weights(const std::array<int, 4>& raw);

Placement compute_placement(int centre, int width, int height);

// The lines of a picture of this height placed this far down that lie inside the area.
int packed_height(int height, int top_margin);

// How one picture is packed: the settings of the same names in zvpack.
struct PackingSettings {
    const PaletteTable* palette = &builtin_palettes[0];
    int dither = 3;
    std::array<int, 4> weights = {7, 5, 3, 1};
    int noise = 50;  // limited to 0..100
    int centre = 0;
    // The picture's alpha values, one byte a pixel in the rows of the colours, or none for
    // a picture without transparent pixels. Pixels below kOpaqueAlpha are transparent and
    // become colour 0, as do the pixels beside the picture in its blocks and every cell line
    // that no block of the picture reaches.
    const std::uint8_t* alpha = nullptr;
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

// The noise draws that packing a picture of this size takes: a fixed number for each block
// of its packed lines, whatever its colours. A program that packs several pictures at once
// starts each where the ones before it leave the sequence.
std::uint64_t picture_noise_draws(int width, int height, int dither, int centre);

// Places the picture (blue, green, red bytes, rows top-down without gaps) in the 480x640
// area, clears the screen and fills every cell line the picture reaches, reporting
// progress. The noise state moves on by the draws the picture took. Returns the packed
// height.
int quantise_picture(PackingContext& context, const std::uint8_t* image, int width, int height,
                     const PackingSettings& settings, NoiseState& noise, ScreenImage& screen,
                     PackingProgress progress = {});
