// The order of the stages, the one place that knows it. Scaling and filtering build a new
// buffer and the old one goes only once the new exists; the tone stages change the picture
// in place.
#include "zvpack/pipeline.h"

#include <algorithm>
#include <utility>

#include "zvpack/refine.h"

namespace {

// A null hook counts as a caller that never stops.
bool stop_requested(const PipelineHooks& hooks) {
    return hooks.stop_requested != nullptr && hooks.stop_requested(hooks.user);
}

// False when the caller asks to stop before the stage.
[[nodiscard]] bool begin_stage(const PipelineHooks& hooks, PipelineStage stage, int width,
                               int height) {
    // Asked before the stage is reported, so a stage that is stopped here never reaches
    // stage_begins.
    if (stop_requested(hooks)) return false;
    if (hooks.stage_begins != nullptr) hooks.stage_begins(hooks.user, stage, width, height);
    return true;
}

// With streamed rows the hook is skipped even though begin_stage announced the stage, so a caller
// can't rely on every begin having an end.
void end_stage(const PipelineHooks& hooks, PipelineStage stage, const PipelinePicture& picture) {
    if (hooks.stage_ends != nullptr && !picture.rows_streamed) {
        hooks.stage_ends(hooks.user, stage, picture);
    }
}

// A tone stage: reported, and run unless the rows went through it as they were read.
template <typename Run>
[[nodiscard]] bool tone_stage(PipelinePicture& picture, const PipelineHooks& hooks,
                              PipelineStage stage, Run run) {
    if (!begin_stage(hooks, stage, picture.width, picture.height)) return false;
    if (!picture.rows_streamed) run();
    end_stage(hooks, stage, picture);
    return true;
}

// False means only that the caller asked to stop. A stage whose setting has no effect (gamma 1,
// offset 0, grey off) is neither run nor reported, and the caller is not asked to stop for it.
[[nodiscard]] bool run_tone_stages(PipelinePicture& picture, const PackSettings& settings,
                                   const PipelineHooks& hooks) {
    // Taken once for all three stages, which holds because they change the pixels in place and
    // never replace the buffer.
    std::uint8_t* pixels = picture.pixels.get();
    const int width = picture.width;
    const int height = picture.height;
    const float gamma = effective_gamma(settings.gamma);
    if (gamma != 1.0f && !tone_stage(picture, hooks, PipelineStage::gamma,
                                     [&] { adjust_gamma(pixels, width, height, gamma); })) {
        return false;
    }
    const int offset = brightness_offset(settings.brightness);
    if (offset != 0 && !tone_stage(picture, hooks, PipelineStage::brightness,
                                   [&] { adjust_brightness(pixels, width, height, offset); })) {
        return false;
    }
    return !settings.grey || tone_stage(picture, hooks, PipelineStage::grey,
                                        [&] { convert_to_greyscale(pixels, width, height); });
}

PipelineStatus run_scaling(PipelinePicture& picture, const PackSettings& settings,
                           const PipelineHooks& hooks) {
    // Streamed rows were scaled as they were read and the picture already has its final size, so
    // the stage is only reported.
    if (picture.rows_streamed) {
        return begin_stage(hooks, PipelineStage::scale, picture.width, picture.height)
                   ? PipelineStatus::done
                   : PipelineStatus::stopped;
    }
    // A picture decoded smaller still aims at the size its file calls for: one of 4000 x 3000
    // decoded to 1000 x 750 gets its target from 4000 x 3000, while scale_image below reads the
    // 1000 x 750 pixels that exist.
    const int full_width = picture.full_width != 0 ? picture.full_width : picture.width;
    const int full_height = picture.full_height != 0 ? picture.full_height : picture.height;
    const TargetSize target = scale_target_size(full_width, full_height, settings.scale);
    if (!begin_stage(hooks, PipelineStage::scale, target.width, target.height)) {
        return PipelineStatus::stopped;
    }
    // The cast comes first so that the product is formed in std::size_t and not in int.
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    // Weighting colours by alpha keeps the hidden colour of transparent pixels from bleeding into
    // their neighbours when pixels are blended. It happens in place, so after an out_of_memory
    // return below the picture holds weighted colours at its old size.
    if (picture.alpha != nullptr)
        premultiply_row(picture.pixels.get(), picture.alpha.get(), pixels);
    ImageBuffer scaled = scale_image(picture.pixels.get(), picture.width, picture.height,
                                     target.width, target.height, settings.interpolate);
    if (scaled == nullptr) return PipelineStatus::out_of_memory;
    ByteBuffer scaled_alpha;
    if (picture.alpha != nullptr) {
        scaled_alpha = scale_alpha(picture.alpha.get(), picture.width, picture.height, target.width,
                                   target.height, settings.interpolate);
        if (scaled_alpha == nullptr) return PipelineStatus::out_of_memory;
        // The weighting is undone with the scaled alpha, which belongs to the new pixels, and over
        // the target's pixel count.
        unpremultiply_row(scaled.get(), scaled_alpha.get(),
                          static_cast<std::size_t>(target.width) * target.height);
    }
    // Buffers and sizes change together, once both allocations have succeeded. The full size
    // becomes the target too, since the decoded size no longer matters. Without alpha,
    // scaled_alpha is null, as picture.alpha already was.
    picture.pixels = std::move(scaled);
    picture.alpha = std::move(scaled_alpha);
    picture.width = picture.full_width = target.width;
    picture.height = picture.full_height = target.height;
    end_stage(hooks, PipelineStage::scale, picture);
    return PipelineStatus::done;
}

PipelineStatus run_filter(PipelinePicture& picture, const PackSettings& settings,
                          const PipelineHooks& hooks) {
    if (!begin_stage(hooks, PipelineStage::filter, picture.width, picture.height)) {
        return PipelineStatus::stopped;
    }
    // Filters count from 1 because 0 means none: filter 1 takes builtin_filters[0]. The caller
    // must rule out 0, which would index below the table.
    ImageBuffer filtered = filter_image(picture.pixels.get(), picture.width, picture.height,
                                        builtin_filters[settings.filter - 1]);
    // A picture marked as too large fails like a failed allocation, even if this buffer was
    // obtained; the picture keeps its unfiltered pixels.
    if (filtered == nullptr || !picture.filtered_copy_fits) return PipelineStatus::out_of_memory;
    picture.pixels = std::move(filtered);
    end_stage(hooks, PipelineStage::filter, picture);
    return PipelineStatus::done;
}

// Whether a pixel that is packed is transparent: only then is the picture packed with its
// alpha values; otherwise it packs as the same pixels without them.
bool packs_transparent_pixels(const PipelinePicture& picture, int centre) {
    if (picture.alpha == nullptr) return false;
    const Placement placement = compute_placement(centre, picture.width, picture.height);
    const int rows = packed_height(picture.height, placement.top_margin);
    // Only columns that land in the area count. With its 480 columns and a left margin of 0, a
    // picture 500 wide is checked up to column 479; one 100 wide with a margin of 190 is checked
    // whole.
    const int columns = std::min(picture.width, kAreaWidth - placement.left_margin);
    for (int y = 0; y < rows; ++y) {
        // Rows lie a full picture width apart, even where fewer columns are checked.
        const std::uint8_t* row = picture.alpha.get() + static_cast<std::size_t>(y) * picture.width;
        if (std::any_of(row, row + columns, [](std::uint8_t a) { return a < kOpaqueAlpha; })) {
            return true;
        }
    }
    return false;
}

// The result borrows its palette and alpha pointers from settings and picture, so both must
// outlive it.
PackingSettings packing_settings(const PackSettings& settings, const PipelinePicture& picture) {
    PackingSettings packing;
    packing.palette = settings.palette_table ? &*settings.palette_table
                                             : &select_palette(static_cast<int>(settings.palette));
    packing.dither = settings.dither;
    packing.weights = settings.weights;
    packing.noise = settings.noise;
    packing.centre = settings.centre;
    // Compositing over black is tested first, which spares the scan over the alpha values.
    const bool transparent =
        !settings.composite_over_black && packs_transparent_pixels(picture, settings.centre);
    packing.alpha = transparent ? picture.alpha.get() : nullptr;
    return packing;
}

// Passed through refine_screen as the user pointer. Its stopped flag lets run_refine tell a
// requested stop from a completed refinement.
struct RefineProgress {
    const PipelineHooks* hooks;
    int passes;
    bool stopped = false;
};

bool refine_pass_done(void* user, int passes_done, double) {
    auto& progress = *static_cast<RefineProgress*>(user);
    const PipelineHooks& hooks = *progress.hooks;
    if (hooks.refine_progress != nullptr) {
        hooks.refine_progress(hooks.user, passes_done, progress.passes);
    }
    // No stop is asked for after the last pass: with 3 passes, a request after pass 2 stops, but
    // after pass 3 the work is complete and counts as done.
    progress.stopped = passes_done < progress.passes && stop_requested(hooks);
    return !progress.stopped;
}

// Refines the packed screen of packed lines, unless the caller stops before it.
PipelineStatus run_refine(const PipelinePicture& picture, const PackSettings& settings,
                          const PackingSettings& packing, int packed, PipelineTools& tools,
                          const PipelineHooks& hooks) {
    if (!begin_stage(hooks, PipelineStage::refine, picture.width, picture.height)) {
        return PipelineStatus::stopped;
    }
    // The height is the number of lines quantised, not the picture's, and the alpha is the one
    // packing used, so refinement works on the same pixels as the screen.
    const RefinePicture refined = {
        picture.pixels.get(),
        packing.alpha,
        picture.width,
        packed,
        compute_placement(settings.centre, picture.width, picture.height),
        packing.palette};
    RefineProgress progress{&hooks, settings.refine};
    RefineSettings refine;
    refine.passes = settings.refine;
    refine.threads = std::max(settings.threads, 0);
    refine.pass_done = refine_pass_done;
    refine.user = &progress;
    // A failure takes precedence over a stop requested during the passes.
    if (refine_screen(refined, refine, tools.screen) != 0) return PipelineStatus::out_of_memory;
    return progress.stopped ? PipelineStatus::stopped : PipelineStatus::done;
}

}  // namespace

ToneStages prepare_row_stages(const PackSettings& settings) {
    return prepare_tone_stages(settings.gamma, settings.brightness, settings.grey);
}

PipelineStatus prepare_picture(PipelinePicture& picture, const PackSettings& settings,
                               const PipelineHooks& hooks) {
    if (!run_tone_stages(picture, settings, hooks)) return PipelineStatus::stopped;
    if (settings.scale != 0) {
        const PipelineStatus scaled = run_scaling(picture, settings, hooks);
        if (scaled != PipelineStatus::done) return scaled;
    } else if (picture.alpha != nullptr && !picture.rows_streamed) {
        // Without scaling no weighting by alpha takes place, so hidden colours are blackened here,
        // before the filter could spread them to visible neighbours.
        hide_transparent_colours(picture.pixels.get(), picture.alpha.get(),
                                 static_cast<std::size_t>(picture.width) * picture.height);
    }
    return settings.filter != 0 ? run_filter(picture, settings, hooks) : PipelineStatus::done;
}

PipelineStatus pack_prepared_picture(const PipelinePicture& picture, const PackSettings& settings,
                                     PipelineTools& tools, const PipelineHooks& hooks, int* tiles) {
    // Checked before the stage is reported and before the context is dereferenced below.
    if (tools.context == nullptr) return PipelineStatus::out_of_memory;
    if (!begin_stage(hooks, PipelineStage::quantise, picture.width, picture.height)) {
        return PipelineStatus::stopped;
    }
    PackingContext& context = *tools.context;
    // A negative thread setting becomes 0, which leaves the choice to the quantiser; the second 0
    // has it ask the machine for its processors.
    set_packing_threads(context, {std::max(settings.threads, 0), 0});
    const PackingSettings packing = packing_settings(settings, picture);
    const int packed =
        quantise_picture(context, picture.pixels.get(), picture.width, picture.height, packing,
                         tools.noise, tools.screen, {hooks.progress, hooks.user});
    *tiles = screen_tiles(settings, picture.width, picture.height);
    // The tile count is already written, so it stands even if refinement is stopped or fails.
    if (settings.refine <= 0) return PipelineStatus::done;
    return run_refine(picture, settings, packing, packed, tools, hooks);
}

// The picture must already be prepared, since scaling changes the width and height that the count
// depends on.
std::uint64_t prepared_noise_draws(const PackSettings& settings, const PipelinePicture& picture) {
    return picture_noise_draws(picture.width, picture.height, settings.dither, settings.centre);
}

// If preparation stops or fails, *tiles and the screen are left untouched.
PipelineStatus run_pipeline(PipelinePicture& picture, const PackSettings& settings,
                            PipelineTools& tools, const PipelineHooks& hooks, int* tiles) {
    const PipelineStatus prepared = prepare_picture(picture, settings, hooks);
    if (prepared != PipelineStatus::done) return prepared;
    return pack_prepared_picture(picture, settings, tools, hooks, tiles);
}

// Scaling alone changes the size. To agree with run_scaling, width and height must be the full
// size, not that of a smaller decoding.
TargetSize prepared_size(const PackSettings& settings, int width, int height) {
    if (settings.scale == 0) return {width, height};
    return scale_target_size(width, height, settings.scale);
}

// The tile count follows the extent of the placed picture, so centring never cuts it off.
int screen_tiles(const PackSettings& settings, int width, int height) {
    // Expects the prepared size. A picture 100 wide placed at a left margin of 190 reaches to
    // column 290, and that extent is counted, not the 100.
    const Placement placement = compute_placement(settings.centre, width, height);
    const int packed = packed_height(height, placement.top_margin);
    return screen_tile_count(placement.left_margin + width, placement.top_margin + packed);
}
