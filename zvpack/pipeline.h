#pragma once

// The stages of a conversion and their order, for every caller: zvpack (whole pictures and
// streamed ones), the library and the page. A picture goes through gamma, brightness,
// greyscale, scaling and filtering, is placed and quantised into the screen, and the tiles
// that hold it are counted. Callers see the stages through hooks and may stop between them.

#include "common/image_buffer.h"
#include "common/screen_image.h"
#include "zvpack/pack_settings.h"
#include "zvpack/quantiser.h"
#include "zvpack/scaler.h"
#include "zvpack/tone.h"

enum class PipelineStage { gamma, brightness, grey, scale, filter, quantise, refine };

// Blue, green, red bytes, rows top-down without gaps, and the alpha values beside them (one
// byte a pixel, or none for a picture without transparency). Once prepared, a transparent
// pixel is black and an opaque one has its own colour (see hide_transparent_colours).
struct PipelinePicture {
    ImageBuffer pixels;
    ByteBuffer alpha;
    int width = 0;
    int height = 0;
    // The size scaling fits into its box: the file's, when it was decoded smaller; 0 for the
    // picture's own.
    int full_width = 0;
    int full_height = 0;
    // Its rows went through the row stages (see prepare_row_stages) as they were read: those
    // stages are then reported, not run again.
    bool rows_streamed = false;
    // False when a filtered copy of the picture held whole would not have fitted in memory.
    bool filtered_copy_fits = true;
};

// Every hook may be null. Stages that the settings leave out are not reported.
struct PipelineHooks {
    void* user = nullptr;
    // Before a stage: the size of the picture the stage makes.
    void (*stage_begins)(void* user, PipelineStage stage, int width, int height) = nullptr;
    // After a stage that made a whole picture, with that picture.
    void (*stage_ends)(void* user, PipelineStage stage, const PipelinePicture& picture) = nullptr;
    // Lines quantised, as PackingProgress reports them.
    ProgressReport progress = nullptr;
    // Asked before each stage and each pass of refinement; true ends the conversion there.
    bool (*stop_requested)(void* user) = nullptr;
    // Passes of refinement done, of passes, from 0 on; the screen then shows them.
    void (*refine_progress)(void* user, int passes_done, int passes) = nullptr;
};

enum class PipelineStatus { done, out_of_memory, stopped };

// What packing needs besides the picture and the settings: the context (its caches stay warm
// from picture to picture; none when there was no memory for it, which fails the packing),
// the noise state that runs on and the screen packed into.
struct PipelineTools {
    PackingContext* context;
    NoiseState& noise;
    ScreenImage& screen;
};

// The stages that run on one row at a time as a picture is read (gamma, brightness and
// greyscale in one pass); scaling follows them, and the rest of the pipeline the rows.
ToneStages prepare_row_stages(const PackSettings& settings);

// The stages before quantisation; the picture is replaced by what they make.
[[nodiscard]] PipelineStatus prepare_picture(PipelinePicture& picture, const PackSettings& settings,
                                             const PipelineHooks& hooks);

// Places and quantises a prepared picture into tools.screen, then refines it; the tiles that
// hold it in *tiles.
[[nodiscard]] PipelineStatus pack_prepared_picture(const PipelinePicture& picture,
                                                   const PackSettings& settings,
                                                   PipelineTools& tools, const PipelineHooks& hooks,
                                                   int* tiles);

// The noise draws that packing the prepared picture takes (see picture_noise_draws).
std::uint64_t prepared_noise_draws(const PackSettings& settings, const PipelinePicture& picture);

// The whole conversion: prepare_picture, then placing and quantising (and refining) into
// tools.screen; the tiles that hold the picture in *tiles.
[[nodiscard]] PipelineStatus run_pipeline(PipelinePicture& picture, const PackSettings& settings,
                                          PipelineTools& tools, const PipelineHooks& hooks,
                                          int* tiles);

// The size a picture of width x height has once prepared, and the tiles of its screen file.
TargetSize prepared_size(const PackSettings& settings, int width, int height);
int screen_tiles(const PackSettings& settings, int width, int height);
