// The rows of a picture put through the stages that work on rows, as they come.
//
// A picture held whole costs memory in step with its size, and for a large one most of the
// time goes on the kernel handing out fresh pages for it, or on converting pixels that no
// stage after it reads. None of that is needed. Scaled, a picture goes through tone stages
// that change each pixel alone and a scaler that makes each row from at most two source
// rows, named in advance; unscaled, packing and filtering read only its first 481 columns
// and 641 rows (the area and the one column and row beyond it that the filter reads), and
// the placement of a picture that large is that of any larger one. So the rows go through
// here in the order they come (zvpack's readers decode them in the file's order; the
// library converts the caller's), and only the rows wanted are kept: two at a time for the
// scaler, or the part packed. The whole-picture path of the pipeline stays the definition;
// both give the same bytes.

#include "zvpack/row_stream.h"

#include <algorithm>
#include <cstring>

#include "common/screen_image.h"
#include "zvpack/pipeline.h"
#include "zvpack/scaler.h"

namespace {

// The two source rows kept for the scaler: a scaled row takes a row and the one below it.
struct RowWindow {
    ImageBuffer colours[2];
    ByteBuffer alpha[2];
    int rows[2] = {-1, -1};
    int newest = 1;
};

struct RowStream {
    const PackSettings* settings = nullptr;
    ToneStages tone;
    RowLayout layout;
    PipelinePicture* result = nullptr;
    int columns = 0;
    // Scaling only: which source rows the scaled rows take, and the next scaled row to make,
    // counted in the order the source rows come.
    ByteBuffer wanted;
    RowWindow window;
    int next_row = 0;
    int rows_made = 0;
};

std::size_t bytes_of(int width, int height, std::size_t pixel_bytes) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixel_bytes;
}

bool allocate_result(PipelinePicture& result, int width, int height, bool has_alpha) {
    result.width = width;
    result.height = height;
    result.rows_streamed = true;
    result.pixels = allocate_buffer(bytes_of(width, height, 3));
    if (has_alpha) result.alpha = allocate_buffer(bytes_of(width, height, 1));
    return result.pixels != nullptr && (!has_alpha || result.alpha != nullptr);
}

bool start_scaling(RowStream& stream) {
    const RowLayout& layout = stream.layout;
    const int full_width = layout.full_width != 0 ? layout.full_width : layout.width;
    const int full_height = layout.full_height != 0 ? layout.full_height : layout.height;
    const TargetSize target = scale_target_size(full_width, full_height, stream.settings->scale);
    if (!allocate_result(*stream.result, target.width, target.height, layout.has_alpha)) {
        return false;
    }
    stream.wanted = allocate_buffer(static_cast<std::size_t>(layout.height));
    if (stream.wanted == nullptr) return false;
    mark_scaled_row_sources(layout.height, target.height, stream.settings->interpolate,
                            stream.wanted.get());
    // A picture of one row needs one slot; the first row goes into slot 0.
    for (int slot = 0; slot < std::min(layout.height, 2); ++slot) {
        stream.window.colours[slot] = allocate_buffer(bytes_of(layout.width, 1, 3));
        if (stream.window.colours[slot] == nullptr) return false;
        if (!layout.has_alpha) continue;
        stream.window.alpha[slot] = allocate_buffer(bytes_of(layout.width, 1, 1));
        if (stream.window.alpha[slot] == nullptr) return false;
    }
    stream.next_row = layout.last_row_first ? target.height - 1 : 0;
    return true;
}

// Unscaled, a picture is refused for want of memory, at loading or at filtering, exactly
// when it would be held whole: under a limit on memory, a file gives the status it gives
// read whole. The memory is only asked for, never touched, and given back at once.
bool whole_picture_fits(RowStream& stream) {
    const RowLayout& layout = stream.layout;
    const ImageBuffer pixels = allocate_buffer(bytes_of(layout.width, layout.height, 3));
    const ByteBuffer alpha =
        layout.has_alpha ? allocate_buffer(bytes_of(layout.width, layout.height, 1)) : nullptr;
    if (pixels == nullptr || (layout.has_alpha && alpha == nullptr)) return false;
    if (stream.settings->filter != 0) {
        stream.result->filtered_copy_fits =
            allocate_buffer(bytes_of(layout.width, layout.height, 3)) != nullptr;
    }
    return true;
}

int start_stream(void* user, const RowLayout& layout) {
    RowStream& stream = *static_cast<RowStream*>(user);
    stream.layout = layout;
    if (stream.settings->scale != 0) {
        stream.columns = layout.width;
        return start_scaling(stream) ? stream.columns : 0;
    }
    if (!whole_picture_fits(stream)) return 0;
    const TargetSize kept = unscaled_part(layout.width, layout.height);
    stream.columns = kept.width;
    const int rows = kept.height;
    // Only the part kept is held; the file's size still says how much of it there was.
    stream.result->full_width = layout.width;
    stream.result->full_height = layout.height;
    return allocate_result(*stream.result, stream.columns, rows, layout.has_alpha) ? stream.columns
                                                                                   : 0;
}

bool wants_row(void* user, int row) {
    const RowStream& stream = *static_cast<const RowStream*>(user);
    if (stream.settings->scale == 0) return row < stream.result->height;
    return stream.wanted[static_cast<std::size_t>(row)] != 0;
}

// Copies a row into place and puts its colours through the tone stages there; with alpha,
// its colours are then premultiplied for the scaler or, unscaled, their transparent pixels
// made black, as the whole picture's are.
void keep_row(const RowStream& stream, const std::uint8_t* colours, const std::uint8_t* alpha,
              std::uint8_t* kept_colours, std::uint8_t* kept_alpha) {
    std::memcpy(kept_colours, colours, bytes_of(stream.columns, 1, 3));
    apply_tone_stages(stream.tone, kept_colours, stream.columns);
    if (alpha != nullptr && kept_alpha != nullptr) {
        std::memcpy(kept_alpha, alpha, bytes_of(stream.columns, 1, 1));
        const auto columns = static_cast<std::size_t>(stream.columns);
        if (stream.settings->scale != 0) {
            premultiply_row(kept_colours, kept_alpha, columns);
        } else {
            hide_transparent_colours(kept_colours, kept_alpha, columns);
        }
    }
}

int window_slot(const RowWindow& window, int row) {
    return window.rows[0] == row ? 0 : 1;
}

// A scaled row is made once the source rows it takes have come: in top-down order once its
// last has, in bottom-up order once its first has. Both are then in the window, for the
// rows that come between the two rows a scaled row takes are none.
bool sources_have_come(const RowStream& stream, const ScaledRowSources& sources, int row) {
    return stream.layout.last_row_first ? sources.first >= row : sources.last <= row;
}

void make_ready_rows(RowStream& stream, int row) {
    PipelinePicture& result = *stream.result;
    const RowWindow& window = stream.window;
    while (stream.rows_made < result.height) {
        const int y = stream.next_row;
        const ScaledRowSources sources = scaled_row_sources(stream.layout.height, result.height, y,
                                                            stream.settings->interpolate);
        if (!sources_have_come(stream, sources, row)) return;
        const int first = window_slot(window, sources.first);
        const int last = window_slot(window, sources.last);
        const int nearest = window_slot(window, sources.nearest);
        const ScaledRowInput colours{window.colours[first].get(), window.colours[last].get(),
                                     window.colours[nearest].get()};
        scale_colour_row(sources, colours, stream.layout.width, result.width,
                         result.pixels.get() + bytes_of(result.width, y, 3));
        if (result.alpha != nullptr) {
            const ScaledRowInput alpha{window.alpha[first].get(), window.alpha[last].get(),
                                       window.alpha[nearest].get()};
            scale_alpha_row(sources, alpha, stream.layout.width, result.width,
                            result.alpha.get() + bytes_of(result.width, y, 1));
            unpremultiply_row(result.pixels.get() + bytes_of(result.width, y, 3),
                              result.alpha.get() + bytes_of(result.width, y, 1),
                              static_cast<std::size_t>(result.width));
        }
        stream.next_row += stream.layout.last_row_first ? -1 : 1;
        ++stream.rows_made;
    }
}

void take_row(void* user, int row, const std::uint8_t* colours, const std::uint8_t* alpha) {
    RowStream& stream = *static_cast<RowStream*>(user);
    PipelinePicture& result = *stream.result;
    if (stream.settings->scale == 0) {
        std::uint8_t* kept_alpha =
            result.alpha == nullptr ? nullptr : result.alpha.get() + bytes_of(result.width, row, 1);
        keep_row(stream, colours, alpha, result.pixels.get() + bytes_of(result.width, row, 3),
                 kept_alpha);
        return;
    }
    RowWindow& window = stream.window;
    const int slot = 1 - window.newest;
    keep_row(stream, colours, alpha, window.colours[slot].get(), window.alpha[slot].get());
    window.rows[slot] = row;
    window.newest = slot;
    make_ready_rows(stream, row);
}

}  // namespace

TargetSize unscaled_part(int width, int height) {
    return {std::min(width, kAreaWidth + 1), std::min(height, kAreaHeight + 1)};
}

int stream_rows(const PackSettings& settings, PipelinePicture& streamed, void* user,
                int (*give)(void* user, const RowSink& sink)) {
    RowStream stream;
    stream.settings = &settings;
    stream.tone = prepare_row_stages(settings);
    stream.result = &streamed;
    const RowSink sink{&stream, start_stream, wants_row, take_row};
    const int status = give(user, sink);
    if (status != 0) streamed = {};
    return status;
}
