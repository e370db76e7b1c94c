// What the page's worker calls in the WebAssembly module besides the library's own calls:
// a picture of RGBA rows packed, pre-processed and unpacked with every buffer in the
// module's memory and owned by the caller, and the progress of a pack (with the refined
// screen after each pass of refinement) posted to the page.
// The settings are the library's settings object, filled by option name from the page's
// controls; palette files are read by the library itself. The page lays the pre-processed
// picture over the preview where the packer placed it (zarvel_web_placement).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <new>

#include "zarvel.h"
#include "zvpack/quantiser.h"
#include "zvpack/row_stream.h"
#include "zvpack/scaler.h"

namespace {

zarvel_picture rgba_picture(const uint8_t* pixels, int width, int height, int stride) {
    return {pixels, width, height, static_cast<size_t>(stride < 0 ? 0 : stride), ZARVEL_RGBA8};
}

size_t capacity_of(int capacity) {
    return static_cast<size_t>(capacity < 0 ? 0 : capacity);
}

// Posted from the packing worker while it packs: the page's event loop goes on meanwhile.
EM_JS(void, post_progress, (int percent), { postMessage({type : 'progress', percent}); });

int report_progress(void*, int percent) {
    post_progress(percent);
    return 0;
}

// The refined screen so far, as colour numbers, for the preview to show while the pack goes
// on; a preview that finds no memory is left out.
EM_JS(void, post_refined, (const uint8_t* colours, int width, int height, int passes), {
    postMessage({
        type : 'refined',
        passes,
        screen : {width, height, colours : HEAPU8.slice(colours, colours + width * height)}
    });
});

void report_refined(void*, const uint8_t* data, size_t length, int passes_done) {
    int width = 0;
    int height = 0;
    if (zarvel_unpacked_size(length, &width, &height) != ZARVEL_OK) return;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::unique_ptr<uint8_t[]> colours(new (std::nothrow) uint8_t[size]);
    if (colours == nullptr ||
        zarvel_unpack(data, length, colours.get(), size, &width, &height) != ZARVEL_OK) {
        return;
    }
    post_refined(colours.get(), width, height, passes_done);
}

}  // namespace

extern "C" {

// New settings with the defaults, the progress reports and the refined previews of the
// page; NULL when memory is short.
zarvel_settings* zarvel_web_settings() {
    zarvel_settings* settings = nullptr;
    if (zarvel_settings_create(&settings) != ZARVEL_OK) return nullptr;
    if (zarvel_settings_set_progress(settings, report_progress, nullptr) != ZARVEL_OK ||
        zarvel_settings_set_refined(settings, report_refined, nullptr) != ZARVEL_OK) {
        zarvel_settings_destroy(settings);
        return nullptr;
    }
    return settings;
}

// Packs width x height RGBA pixels with a fresh noise state, as a new zvpack process
// starts its first file, into output; the packed length, or minus a zarvel error code.
int zarvel_web_pack(zarvel_packer* packer, const uint8_t* pixels, int width, int height,
                    const zarvel_settings* settings, uint8_t* output, int capacity) {
    const zarvel_picture picture = rgba_picture(pixels, width, height, 4 * width);
    size_t length = 0;
    const int result = zarvel_pack_picture(packer, &picture, settings, nullptr, output,
                                           capacity_of(capacity), &length);
    return result == ZARVEL_OK ? static_cast<int>(length) : -result;
}

// The pre-processed picture of width x height RGBA pixels, rows stride bytes apart, as RGBA
// into rgba (NULL: only its size), its width and height in size[0] and size[1]; 0 or minus
// a zarvel error code.
int zarvel_web_prepare(const uint8_t* pixels, int width, int height, int stride,
                       const zarvel_settings* settings, uint8_t* rgba, int capacity,
                       int32_t* size) {
    const zarvel_picture picture = rgba_picture(pixels, width, height, stride);
    int prepared_width = 0;
    int prepared_height = 0;
    const int result =
        zarvel_prepare_picture(&picture, settings, ZARVEL_RGBA8, rgba, capacity_of(capacity),
                               &prepared_width, &prepared_height);
    size[0] = prepared_width;
    size[1] = prepared_height;
    return -result;
}

// The colour numbers of a Zarvel file into colours, its size in size[0] and size[1];
// 0 or minus a zarvel error code.
int zarvel_web_unpack(const uint8_t* data, int length, uint8_t* colours, int capacity,
                      int32_t* size) {
    int width = 0;
    int height = 0;
    const int result =
        zarvel_unpack(data, capacity_of(length), colours, capacity_of(capacity), &width, &height);
    size[0] = width;
    size[1] = height;
    return -result;
}

// Marks in wanted (height bytes, 1 for a row and 0 for none) the rows of a picture of height
// rows that pre-processing it into prepared_height rows reads: those the scaler takes,
// blending or not (it names the nearest row either way), which are all of them when the
// heights are equal, as they are unscaled.
void zarvel_web_source_rows(int height, int prepared_height, uint8_t* wanted) {
    if (height > 0) mark_scaled_row_sources(height, prepared_height, 1, wanted);
}

// Unscaled, the part of a picture of width x height that pre-processing needs read, in
// size[0] and size[1]: packed, it gives the bytes of the whole.
void zarvel_web_unscaled_part(int width, int height, int32_t* size) {
    const TargetSize part = unscaled_part(width, height);
    size[0] = part.width;
    size[1] = part.height;
}

// Where a prepared picture of width x height stands on the screen with centring centre:
// its left and top margins in margins[0] and margins[1].
void zarvel_web_placement(int centre, int width, int height, int32_t* margins) {
    const Placement placement = compute_placement(centre, width, height);
    margins[0] = placement.left_margin;
    margins[1] = placement.top_margin;
}

}  // extern "C"
