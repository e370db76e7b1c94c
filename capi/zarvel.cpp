// The C API over the packing pipeline and the decoder: the caller's arguments checked, its
// pixels converted, and one call into the pipeline that zvpack runs, without a word on any
// console, every failure a code.
#include "zarvel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/image_buffer.h"
#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/pictures/picture.h"
#include "common/screen_image.h"
#include "zvpack/pipeline.h"
#include "zvpack/row_stream.h"
#include "zvpack/settings.h"
#include "zvunpack/decoder.h"

// Checks what a C caller passes in, turns it into the pipeline's own types and turns the results
// back into codes and plain bytes. The pack functions all end in pack_with, which checks arguments
// and capacity, and pack_checked, which claims a packer, converts the picture, runs the pipeline
// and copies the screen out. Preparing a picture takes the same conversion but stops before the
// quantiser, and unpacking goes its own way, from a file layout to one tile after another. A
// Progress object made for each pack carries the callbacks' state through the pipeline's hooks. A
// pack that fails leaves the caller's output, length and noise seed as they were.
struct zarvel_packer {
    // A member initialiser cannot return an error, so a context that could not be made stays null
    // here until zarvel_packer_create finds it.
    PackingContextHandle context = create_packing_context();
    // The pipeline packs into this screen, and refinement previews are copied from it. It belongs
    // to one pack at a time, the one that holds busy.
    ScreenImage screen;
    // Set while a pack uses the packer: a second thread that finds it set is refused.
    std::atomic<bool> busy{false};
};

// Holds settings between calls. The option setters refuse an out-of-range value and keep the old
// one, where the plain zarvel_pack_settings structure has its values limited. A null callback
// means that nobody is told.
struct zarvel_settings {
    PackSettings pack;
    zarvel_progress_callback progress = nullptr;
    void* progress_user = nullptr;
    zarvel_refined_callback refined = nullptr;
    void* refined_user = nullptr;
};

namespace {

// Entry 0 is the one that gets the background's colour, so the entries that can be chosen as
// background start at 1.
constexpr int kFirstBackground = 1;
// Measured at three bytes per pixel whatever the caller's format. A square picture of 26754 pixels
// a side still fits with 2147329548 bytes; 26755 a side does not.
constexpr std::uint64_t kLargestPictureBytes = std::numeric_limits<std::int32_t>::max();

// The caller's settings as the pipeline takes them: out-of-range values limited as on
// zvpack's command line, and the 1.0 entry points' pictures laid over black.
PackSettings pack_settings(const zarvel_pack_settings& settings) {
    PackSettings chosen;
    // A negative number turns into a very large unsigned one, so the limiting below meets it as
    // too large, not as below zero. The filter is treated in the same way.
    chosen.palette = static_cast<unsigned>(settings.palette);
    chosen.dither = settings.dither;
    std::copy(std::begin(settings.weights), std::end(settings.weights), chosen.weights.begin());
    chosen.noise = settings.noise;
    chosen.centre = settings.centre;
    chosen.scale = settings.scale;
    chosen.interpolate = settings.interpolate;
    chosen.gamma = settings.gamma;
    chosen.brightness = settings.brightness;
    chosen.grey = settings.grey != 0;
    chosen.filter = static_cast<unsigned>(settings.filter);
    chosen.threads = settings.threads;
    chosen.composite_over_black = true;
    // Must come after the last field is copied, since it works on the values gathered in chosen.
    limit_pack_settings(chosen);
    return chosen;
}

// The caller's settings, or the defaults for NULL.
PackSettings chosen_settings(const zarvel_pack_settings* settings) {
    // The defaults take the same route as a caller's structure, so NULL also means laid over black
    // here.
    zarvel_pack_settings defaults;
    zarvel_default_pack_settings(&defaults);
    return pack_settings(settings != nullptr ? *settings : defaults);
}

// The order of the checks matters: the format must be known to be one of the two before its value
// can serve as a number of bytes, and the sizes must be positive before they are cast to unsigned
// types.
int check_picture(const zarvel_picture* picture) {
    if (picture == nullptr || picture->pixels == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    if (picture->format != ZARVEL_RGB8 && picture->format != ZARVEL_RGBA8)
        return ZARVEL_ERROR_PIXEL_FORMAT;
    if (picture->width < 1 || picture->height < 1) return ZARVEL_ERROR_PICTURE_SIZE;
    // The product cannot wrap: two positive ints and a factor of 3 stay below 1.4e19, and 64
    // unsigned bits hold up to 1.8e19.
    const std::uint64_t bytes = std::uint64_t{3} * static_cast<std::uint64_t>(picture->width) *
                                static_cast<std::uint64_t>(picture->height);
    if (bytes > kLargestPictureBytes) return ZARVEL_ERROR_PICTURE_SIZE;
    // A format's value is also its bytes per pixel, so an RGBA row 100 pixels wide takes 400
    // bytes. A longer stride is allowed and means padding after each row.
    const auto row_bytes =
        static_cast<std::size_t>(picture->format) * static_cast<std::size_t>(picture->width);
    if (picture->stride < row_bytes) return ZARVEL_ERROR_STRIDE;
    // The last row must end inside the address space, where pointers into it are defined.
    const auto rows_before_last = static_cast<std::size_t>(picture->height - 1);
    const std::size_t most = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    // Dividing avoids the overflow that stride times rows could have. The last row counts with its
    // pixels alone, without padding, and a picture of one row skips the test, which would divide
    // by zero.
    if (rows_before_last != 0 && picture->stride > (most - row_bytes) / rows_before_last) {
        return ZARVEL_ERROR_STRIDE;
    }
    return ZARVEL_OK;
}

// Row y's first columns as the pipeline takes them: blue, green, red, and the alpha values
// beside them when they are packed, or the colours laid over black when they are not.
void convert_row(const zarvel_picture& source, int y, int columns, bool keep_alpha,
                 std::uint8_t* colours, std::uint8_t* alpha) {
    const auto step = static_cast<std::size_t>(source.format);
    const std::uint8_t* pixel = source.pixels + static_cast<std::size_t>(y) * source.stride;
    for (int x = 0; x < columns; ++x, pixel += step, colours += 3) {
        // Pixels without an alpha byte count as opaque.
        const unsigned opacity = step == 4 ? pixel[3] : 255;
        for (int c = 0; c < 3; ++c) {
            // Index 2 - c reverses the order of the colours: c = 0 stores blue from pixel[2], c =
            // 2 stores red from pixel[0].
            colours[c] = keep_alpha ? pixel[2 - c] : over_black(pixel[2 - c], opacity);
        }
        // Without keep_alpha the callers pass a null alpha, so it must not be touched then.
        if (keep_alpha) alpha[x] = static_cast<std::uint8_t>(opacity);
    }
}

// Both ways of converting a picture take their answer from here. An RGB picture has no alpha to
// keep, and one laid over black has used it up in the colours.
bool keeps_alpha(const zarvel_picture& source, const PackSettings& settings) {
    return !settings.composite_over_black && source.format == ZARVEL_RGBA8;
}

// The caller's picture whole, as the pipeline takes it.
bool convert_pixels(const zarvel_picture& source, bool keep_alpha, PipelinePicture& picture) {
    // Widened before multiplying, so the buffer sizes and row offsets below are not computed in
    // int.
    const auto width = static_cast<std::size_t>(source.width);
    const auto height = static_cast<std::size_t>(source.height);
    picture.width = source.width;
    picture.height = source.height;
    picture.pixels = allocate_buffer(3 * width * height);
    if (keep_alpha) picture.alpha = allocate_buffer(width * height);
    // Failed allocation is the one cause of false, which is why take_picture can report it as out
    // of memory.
    if (picture.pixels == nullptr || (keep_alpha && picture.alpha == nullptr)) return false;
    for (int y = 0; y < source.height; ++y) {
        std::uint8_t* alpha = keep_alpha ? picture.alpha.get() + width * y : nullptr;
        // The pipeline's rows follow each other without padding, so the offset is 3 * width * y
        // here, while convert_row steps through the source by its stride.
        convert_row(source, y, source.width, keep_alpha, picture.pixels.get() + 3 * width * y,
                    alpha);
    }
    return true;
}

// What give_rows finds behind its user pointer. It borrows the picture and lives in take_picture's
// frame, which lasts as long as the stream_rows call.
struct CallerRows {
    const zarvel_picture* source;
    bool keep_alpha;
};

// The caller's rows handed to the row stream as a reader hands a file's, each converted
// only when the stream wants it.
int give_rows(void* user, const RowSink& sink) {
    const CallerRows& rows = *static_cast<const CallerRows*>(user);
    const zarvel_picture& source = *rows.source;
    RowLayout layout;
    layout.width = source.width;
    layout.height = source.height;
    layout.has_alpha = rows.keep_alpha;
    // The stream answers with the number of columns it will take from each row, which sizes the
    // buffers below. An answer of 0 is passed on as a lack of memory.
    const int columns = sink.start(sink.user, layout);
    if (columns == 0) return ZARVEL_ERROR_OUT_OF_MEMORY;
    // One pair of buffers serves all rows, so a row's bytes last only until the next wanted row is
    // converted over them.
    const ImageBuffer colours = allocate_buffer(3 * static_cast<std::size_t>(columns));
    const ByteBuffer alpha =
        rows.keep_alpha ? allocate_buffer(static_cast<std::size_t>(columns)) : nullptr;
    // A null alpha is an error only when alpha was announced in the layout; otherwise it is the
    // expected value and goes on to the sink.
    if (colours == nullptr || (rows.keep_alpha && alpha == nullptr)) {
        return ZARVEL_ERROR_OUT_OF_MEMORY;
    }
    for (int y = 0; y < source.height; ++y) {
        // Rows are offered from top to bottom, and asking first saves converting the ones the
        // scaler passes over.
        if (!sink.wants(sink.user, y)) continue;
        convert_row(source, y, columns, rows.keep_alpha, colours.get(), alpha.get());
        sink.take(sink.user, y, colours.get(), alpha.get());
    }
    return ZARVEL_OK;
}

// The caller's picture as the pipeline takes it. Scaled, only the rows the scaler reads are
// converted, put through the row stages as they are; the rest of a large picture is never
// touched. Unscaled, the picture is converted whole.
int take_picture(const zarvel_picture& source, const PackSettings& settings,
                 PipelinePicture& picture) {
    const bool keep_alpha = keeps_alpha(source, settings);
    if (settings.scale == 0) {
        return convert_pixels(source, keep_alpha, picture) ? ZARVEL_OK : ZARVEL_ERROR_OUT_OF_MEMORY;
    }
    CallerRows rows{&source, keep_alpha};
    // give_rows answers in the API's codes because this result is returned to the caller as a
    // status.
    return stream_rows(settings, picture, &rows, give_rows);
}

// The caller's progress callback, in percent over the stages the settings call for: each
// stage an equal share, the quantiser's share in step with its lines and the refinement's
// with its passes.
struct Progress {
    zarvel_progress_callback callback = nullptr;
    void* user = nullptr;
    // A divisor in the percentages, so it starts at 1; pack_with sets the real number before the
    // pipeline runs.
    int stages = 1;
    // Counts the running stage too, so the stages already finished are one fewer.
    int stages_begun = 0;
    // Starts below 0 so that the first report, of 0 percent, gets through.
    int reported = -1;
    // Once set it stays set for the rest of the pack, and the pipeline asks for it through
    // stop_requested.
    bool stopped = false;
    // The screen file after each pass of refinement, for the caller's preview.
    zarvel_refined_callback refined = nullptr;
    void* refined_user = nullptr;
    // Set in pack_checked once the packer has been claimed.
    const ScreenImage* screen = nullptr;
    int tiles = 0;
    std::uint8_t* file = nullptr;  // tiles x kTileBytes
};

// The leading 1 is the quantiser, which runs for any settings; each comparison adds 0 or 1.
// Scaling with a gamma other than 1 and nothing else makes 3. The sum has to agree with the stages
// the pipeline announces, or the percentages drift: too small a count would run past 100.
int stage_count(const PackSettings& settings) {
    return 1 + (effective_gamma(settings.gamma) != 1.0f) +
           (brightness_offset(settings.brightness) != 0) + settings.grey + (settings.scale != 0) +
           (settings.filter != 0) + (settings.refine > 0);
}

void report(Progress& progress, int percent) {
    // Percentages reach the callback in rising order without repeats, and after it has asked to
    // stop it is not called again.
    if (progress.callback == nullptr || percent <= progress.reported || progress.stopped) return;
    progress.reported = percent;
    progress.stopped = progress.callback(progress.user, percent) != 0;
}

void stage_begins(void* user, PipelineStage, int, int) {
    Progress& progress = *static_cast<Progress*>(user);
    // Reported before the count goes up, so that a stage starts where the previous one ended:
    // three stages begin at 0, 33 and 66.
    report(progress, 100 * progress.stages_begun / progress.stages);
    ++progress.stages_begun;
}

void lines_packed(void* user, int lines, int height) {
    Progress& progress = *static_cast<Progress*>(user);
    const int share = 100 / progress.stages;
    // Relies on stage_begins having counted the current stage. As the third of three stages, with
    // 240 of 480 lines packed, it gives 66 + 33 * 240 / 480 = 82. The divisions round down, so the
    // last line here reaches 99, and pack_checked reports the 100.
    report(progress, 100 * (progress.stages_begun - 1) / progress.stages + share * lines / height);
}

void passes_refined(void* user, int passes_done, int passes) {
    // Passes count towards the refinement's share just as lines do towards the quantiser's.
    lines_packed(user, passes_done, passes);
    Progress& progress = *static_cast<Progress*>(user);
    // The file is null when no preview buffer was made, so there is nowhere to copy the screen.
    if (progress.refined == nullptr || progress.file == nullptr) return;
    // The preview is a copy, so the callback never holds the screen that the next pass goes on
    // refining.
    copy_screen_file(*progress.screen, progress.tiles, progress.file);
    progress.refined(progress.refined_user, progress.file,
                     static_cast<std::size_t>(progress.tiles) * kTileBytes, passes_done);
}

bool stop_requested(void* user) {
    return static_cast<Progress*>(user)->stopped;
}

PipelineHooks progress_hooks(Progress& progress) {
    // The values follow the order of the hooks' members, and the null leaves one hook unused. The
    // hooks keep a pointer to progress, which must outlive the pipeline's run.
    return {&progress, stage_begins, nullptr, lines_packed, stop_requested, passes_refined};
}

int status_code(PipelineStatus status) {
    switch (status) {
        case PipelineStatus::done:
            return ZARVEL_OK;
        case PipelineStatus::out_of_memory:
            return ZARVEL_ERROR_OUT_OF_MEMORY;
        case PipelineStatus::stopped:
            // Leaves the switch for the return below it, so the function has a value to return for
            // any status.
            break;
    }
    return ZARVEL_ERROR_STOPPED;
}

// The picture as it reaches the quantiser.
int prepare(const zarvel_picture& source, const PackSettings& settings, const PipelineHooks& hooks,
            PipelinePicture& prepared) {
    const int taken = take_picture(source, settings, prepared);
    // The pipeline's stages run only on a picture that was converted in full.
    return taken != ZARVEL_OK ? taken : status_code(prepare_picture(prepared, settings, hooks));
}

// The refinement's previews have a buffer of their own: a stopped pack leaves the output
// unwritten.
std::unique_ptr<std::uint8_t[]> preview_buffer(const Progress& progress, bool previewed) {
    // Null stands both for no previews wanted and for no memory, so pack_checked tests previewed
    // along with the pointer.
    if (!previewed) return nullptr;
    return std::unique_ptr<std::uint8_t[]>(
        new (std::nothrow) std::uint8_t[static_cast<std::size_t>(progress.tiles) * kTileBytes]);
}

// Packs the checked picture with a packer of the caller's, or one made for this call.
int pack_checked(zarvel_packer* packer, const zarvel_picture& picture, const PackSettings& settings,
                 Progress& progress, zarvel_noise* noise, std::uint8_t* output,
                 std::size_t* length) {
    // Owns a packer made for this call alone and frees it on every return; a caller's packer is
    // never put in it.
    std::unique_ptr<zarvel_packer> own;
    if (packer == nullptr) {
        if (zarvel_packer_create(&packer) != ZARVEL_OK) return ZARVEL_ERROR_OUT_OF_MEMORY;
        own.reset(packer);
    }
    // Without refinement passes the callback would have nothing to show, so no buffer is made.
    const bool previewed = progress.refined != nullptr && settings.refine > 0;
    const std::unique_ptr<std::uint8_t[]> previews = preview_buffer(progress, previewed);
    if (previewed && previews == nullptr) return ZARVEL_ERROR_OUT_OF_MEMORY;
    // The exchange returns the old value: true means another pack holds the packer, and this one
    // leaves without touching it. It comes after the allocations so that their early returns have
    // no flag to clear. Acquire pairs with the release store below, so this thread sees the
    // context and screen as the last pack left them.
    if (packer->busy.exchange(true, std::memory_order_acquire)) return ZARVEL_ERROR_BUSY;
    const PipelineHooks hooks = progress_hooks(progress);
    progress.screen = &packer->screen;
    progress.file = previews.get();
    PipelinePicture prepared;
    // The pack draws on a copy of the seed, starting from 0 when the caller passes no noise. The
    // caller's seed moves on only after success, so a stopped pack can be repeated with the same
    // noise.
    NoiseState state{noise != nullptr ? noise->seed : 0};
    PipelineTools tools{packer->context.get(), state, packer->screen};
    int tiles = 0;
    int status = take_picture(picture, settings, prepared);
    if (status == ZARVEL_OK)
        status = status_code(run_pipeline(prepared, settings, tools, hooks, &tiles));
    // The callback may ask to stop at a report after which the pipeline no longer looks. The
    // request still counts, because nothing has been copied to the output yet.
    if (status == ZARVEL_OK && progress.stopped) status = ZARVEL_ERROR_STOPPED;
    if (status == ZARVEL_OK) {
        // Relies on the pipeline's tile count being the one pack_with measured the caller's buffer
        // against.
        copy_screen_file(packer->screen, tiles, output);
        // Dropped by report when the last line or pass has already reached 100, as with a single
        // stage. The answer to this report no longer changes the result.
        report(progress, 100);
        if (noise != nullptr) noise->seed = state.seed;
        *length = static_cast<std::size_t>(tiles) * kTileBytes;
    }
    // Reached on success and failure alike, since nothing returns between the claim and this
    // store. A return added in between would leave the packer busy for good.
    packer->busy.store(false, std::memory_order_release);
    return status;
}

// Packs with the settings chosen, after checking the arguments.
int pack_with(zarvel_packer* packer, const zarvel_picture* picture, const PackSettings& settings,
              Progress& progress, zarvel_noise* noise, std::uint8_t* output, std::size_t capacity,
              std::size_t* length) {
    if (output == nullptr || length == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const int checked = check_picture(picture);
    if (checked != ZARVEL_OK) return checked;
    // The size comes from the settings and dimensions alone, so a buffer that is too small is
    // refused before any pixel is converted.
    const TargetSize size = prepared_size(settings, picture->width, picture->height);
    const auto needed =
        static_cast<std::size_t>(screen_tiles(settings, size.width, size.height)) * kTileBytes;
    if (capacity < needed) return ZARVEL_ERROR_BUFFER_TOO_SMALL;
    // Both must be set before pack_checked, which sizes the preview buffer by the tiles and
    // reports by the stages.
    progress.stages = stage_count(settings);
    progress.tiles = static_cast<int>(needed / kTileBytes);
    return pack_checked(packer, *picture, settings, progress, noise, output, length);
}

// The prepared picture into pixels of format, after checking the arguments; with pixels
// null only its size.
int prepare_with(const zarvel_picture* picture, const PackSettings& settings, int format,
                 std::uint8_t* pixels, std::size_t capacity, int* width, int* height) {
    if (width == nullptr || height == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const int checked = check_picture(picture);
    if (checked != ZARVEL_OK) return checked;
    if (format != ZARVEL_RGB8 && format != ZARVEL_RGBA8) return ZARVEL_ERROR_PIXEL_FORMAT;
    // The size is stored before the pixels and capacity are looked at. A caller can ask with null
    // pixels first, allocate, and call again; one whose buffer was too small also learns the size.
    const TargetSize size = prepared_size(settings, picture->width, picture->height);
    *width = size.width;
    *height = size.height;
    if (pixels == nullptr) return ZARVEL_OK;
    const std::size_t count =
        static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    // Dividing the capacity avoids overflow in count * format and comes to the same: for 100 RGB
    // pixels, 299 / 3 = 99 is refused and 300 / 3 = 100 accepted.
    if (capacity / static_cast<std::size_t>(format) < count) return ZARVEL_ERROR_BUFFER_TOO_SMALL;
    PipelinePicture prepared;
    // Empty hooks: preparing alone reports no progress and cannot be stopped.
    const int status = prepare(*picture, settings, {}, prepared);
    if (status != ZARVEL_OK) return status;
    const std::uint8_t* source = prepared.pixels.get();
    const std::uint8_t* alpha = prepared.alpha.get();
    // Turns the pipeline's blue, green, red back into red, green, blue. The alpha plane has one
    // byte per pixel and is indexed by i, while the colour pointers advance by whole pixels.
    for (std::size_t i = 0; i < count; ++i, source += 3, pixels += format) {
        pixels[0] = source[2];
        pixels[1] = source[1];
        pixels[2] = source[0];
        // A prepared picture without an alpha plane comes out opaque.
        if (format == ZARVEL_RGBA8) pixels[3] = alpha != nullptr ? alpha[i] : 255;
    }
    return ZARVEL_OK;
}

// The table with entry 0 in the colour of entry background, as zvunpack shows it.
void show_palette(PaletteTable table, int background, std::uint8_t* rgb) {
    // An unusable background is replaced by entry 1, not refused. The table is taken by value, so
    // the colour change below stays out of the settings and the built-in palettes.
    if (background < kFirstBackground || background >= kPaletteEntries) {
        background = kFirstBackground;
    }
    apply_background_colour(table, background);
    std::memcpy(rgb, table.data(), table.size());
}

// True when the byte ranges share a byte.
bool overlap(const void* first, std::size_t first_bytes, const void* second,
             std::size_t second_bytes) {
    // Compared as integers, because the order of pointers into unrelated buffers is unspecified.
    // The ranges exclude their ends: 10 bytes at 100 and a buffer at 110 touch but do not overlap.
    const auto a = reinterpret_cast<std::uintptr_t>(first);
    const auto b = reinterpret_cast<std::uintptr_t>(second);
    return a < b + second_bytes && b < a + first_bytes;
}

std::optional<ScreenFileLayout> unpacked_layout(std::size_t length) {
    // Keeps the cast to a signed 64-bit length from turning a huge value negative.
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const std::optional<ScreenFileLayout> layout =
        screen_file_layout(static_cast<std::int64_t>(length));
    // The API returns heights as int, so a file whose picture would be taller than that is refused
    // together with malformed lengths.
    if (!layout || layout->height > std::numeric_limits<int>::max()) return std::nullopt;
    return layout;
}

// One tile's 4-bit pixels, spread to a byte each.
void unpack_tile(const std::uint8_t* data, const ScreenFileLayout& layout, std::int64_t tile,
                 std::uint8_t* colours) {
    // Two pixels to a byte; expand_tile fills it, so it needs no clearing.
    std::array<std::uint8_t, kTileWidth / 2 * kTileHeight> nibbles;
    const TilePlacement place = screen_tile_placement(layout, tile);
    // The pattern plane is passed before the colour plane, each found through the tile's placement
    // in the file.
    expand_tile(data + place.pattern_offset, data + place.colour_offset, nibbles.data(),
                kTileWidth);
    for (int y = 0; y < kTileHeight; ++y) {
        // The casts keep the offset in 64 bits, since a long file's picture can have more pixels
        // than an int can count.
        std::uint8_t* row =
            colours + (place.line + y) * static_cast<std::int64_t>(layout.width) + place.column;
        for (int x = 0; x < kTileWidth; x += 2) {
            const std::uint8_t pair = nibbles[static_cast<std::size_t>((y * kTileWidth + x) / 2)];
            // The high half is the left pixel: a pair of 0x3A gives colour 3, then colour 10.
            row[x] = static_cast<std::uint8_t>(pair >> 4);
            row[x + 1] = static_cast<std::uint8_t>(pair & 15);
        }
    }
}

}  // namespace

extern "C" {

// Two steps are needed because # does not expand its argument. The outer macro first replaces the
// version macro by its number, and the inner one then makes text of it.
#define ZARVEL_TEXT(x) #x
#define ZARVEL_NUMBER_TEXT(x) ZARVEL_TEXT(x)

const char* zarvel_version(void) {
    // The adjacent literals join into one string of static lifetime, which the caller must not
    // free.
    return ZARVEL_NUMBER_TEXT(ZARVEL_VERSION_MAJOR) "." ZARVEL_NUMBER_TEXT(
        ZARVEL_VERSION_MINOR) "." ZARVEL_NUMBER_TEXT(ZARVEL_VERSION_PATCH);
}

const char* zarvel_error_text(int code) {
    // Every code yields a literal, so the result is never null and need not be freed.
    switch (code) {
        case ZARVEL_OK:
            return "no error";
        case ZARVEL_ERROR_NULL_ARGUMENT:
            return "a required pointer is NULL";
        case ZARVEL_ERROR_PICTURE_SIZE:
            return "the picture is empty or too large";
        case ZARVEL_ERROR_STRIDE:
            return "the rows are shorter than the picture's width, or end beyond memory";
        case ZARVEL_ERROR_PIXEL_FORMAT:
            return "unknown pixel format";
        case ZARVEL_ERROR_BUFFER_TOO_SMALL:
            return "the output buffer is too small";
        case ZARVEL_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case ZARVEL_ERROR_SCREEN_LENGTH:
            return "the length is not a positive multiple of 10240 bytes";
        case ZARVEL_ERROR_RANGE:
            return "a value outside the range of its setting";
        case ZARVEL_ERROR_UNKNOWN_OPTION:
            return "no such option";
        case ZARVEL_ERROR_PALETTE:
            return "the colours make no palette";
        case ZARVEL_ERROR_STOPPED:
            return "stopped by the progress callback";
        case ZARVEL_ERROR_BUSY:
            return "the packer is in use on another thread";
        case ZARVEL_ERROR_OVERLAP:
            return "an output buffer overlaps an input";
        default:
            return "unknown error";
    }
}

void zarvel_default_pack_settings(zarvel_pack_settings* settings) {
    // There is no code to return, so a null pointer is simply ignored.
    if (settings == nullptr) return;
    // The defaults are read from the pipeline's own type, so they are written down in one place.
    // The list below has no names and must follow the member order of zarvel_pack_settings.
    const PackSettings defaults;
    *settings = {
        static_cast<int>(defaults.palette),
        defaults.dither,
        {defaults.weights[0], defaults.weights[1], defaults.weights[2], defaults.weights[3]},
        defaults.noise,
        defaults.centre,
        defaults.scale,
        defaults.interpolate,
        defaults.gamma,
        defaults.brightness,
        defaults.grey ? 1 : 0,
        static_cast<int>(defaults.filter),
        defaults.threads};
}

int zarvel_packed_size(int width, int height, const zarvel_pack_settings* settings,
                       std::size_t* size) {
    if (size == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    if (width < 1 || height < 1) return ZARVEL_ERROR_PICTURE_SIZE;
    // Uses the same limited settings as zarvel_pack, so the size matches what a pack with them
    // will ask for.
    const PackSettings chosen = chosen_settings(settings);
    const TargetSize prepared = prepared_size(chosen, width, height);
    *size = static_cast<std::size_t>(screen_tiles(chosen, prepared.width, prepared.height)) *
            kTileBytes;
    return ZARVEL_OK;
}

int zarvel_packer_create(zarvel_packer** packer) {
    if (packer == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    *packer = new (std::nothrow) zarvel_packer;
    // A packer whose context failed is taken apart again, so the caller receives either a complete
    // packer or null.
    if (*packer != nullptr && (*packer)->context == nullptr) {
        delete *packer;
        *packer = nullptr;
    }
    return *packer == nullptr ? ZARVEL_ERROR_OUT_OF_MEMORY : ZARVEL_OK;
}

void zarvel_packer_destroy(zarvel_packer* packer) {
    // Null is allowed. The packer must not be in use by a pack, which would go on writing to its
    // screen.
    delete packer;
}

int zarvel_pack(zarvel_packer* packer, const zarvel_picture* picture,
                const zarvel_pack_settings* settings, zarvel_noise* noise, std::uint8_t* output,
                std::size_t capacity, std::size_t* length) {
    // With no colours given, the palette number in the settings decides.
    return zarvel_pack_with_palette(packer, picture, settings, nullptr, noise, output, capacity,
                                    length);
}

int zarvel_pack_with_palette(zarvel_packer* packer, const zarvel_picture* picture,
                             const zarvel_pack_settings* settings, const std::uint8_t rgb[48],
                             zarvel_noise* noise, std::uint8_t* output, std::size_t capacity,
                             std::size_t* length) {
    PackSettings chosen = chosen_settings(settings);
    if (rgb != nullptr) {
        // The optional is empty until emplaced, so the table must exist before the bytes are
        // copied in. The caller's colours are copied and need not outlive the call.
        chosen.palette_table.emplace();
        std::memcpy(chosen.palette_table->data(), rgb, chosen.palette_table->size());
    }
    // The plain structure has no room for callbacks, so these packs run without reports and cannot
    // be stopped.
    Progress progress;
    return pack_with(packer, picture, chosen, progress, noise, output, capacity, length);
}

int zarvel_prepare(const zarvel_picture* picture, const zarvel_pack_settings* settings,
                   std::uint8_t* rgb, std::size_t capacity, int* width, int* height) {
    return prepare_with(picture, chosen_settings(settings), ZARVEL_RGB8, rgb, capacity, width,
                        height);
}

int zarvel_settings_create(zarvel_settings** settings) {
    if (settings == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    *settings = new (std::nothrow) zarvel_settings;
    return *settings == nullptr ? ZARVEL_ERROR_OUT_OF_MEMORY : ZARVEL_OK;
}

void zarvel_settings_destroy(zarvel_settings* settings) {
    // Null is allowed; the user pointers stored inside remain the caller's.
    delete settings;
}

int zarvel_settings_set(zarvel_settings* settings, const char* option, const char* value) {
    if (settings == nullptr || option == nullptr || value == nullptr) {
        return ZARVEL_ERROR_NULL_ARGUMENT;
    }
    // The option is tried on a copy, so a refused value leaves the caller's settings untouched.
    EncoderSettings changed;
    static_cast<PackSettings&>(changed) = settings->pack;
    const OptionStored stored = store_option(changed, option, value);
    // store_option also accepts options that are not about packing. One that changed anything
    // outside the pack settings is answered as unknown, and so is one that lacks a value.
    if (stored == OptionStored::unknown || stored == OptionStored::needs_value ||
        !only_pack_settings(changed)) {
        return ZARVEL_ERROR_UNKNOWN_OPTION;
    }
    // Covers text that is no value for the option as well as a value beyond its limits.
    if (stored == OptionStored::not_a_value || !pack_settings_in_range(changed)) {
        return ZARVEL_ERROR_RANGE;
    }
    // Assigns just the PackSettings part of the copy; the check above has made sure that nothing
    // else was changed.
    settings->pack = changed;
    return ZARVEL_OK;
}

const char* zarvel_option_name(int index) {
    return index < 0 ? nullptr : pack_option_name(index);
}

int zarvel_settings_set_int(zarvel_settings* settings, const char* option, int value) {
    // Goes through text so that numbers meet the same parsing and range checks; null pointers are
    // caught there too.
    return zarvel_settings_set(settings, option, std::to_string(value).c_str());
}

int zarvel_settings_set_transparency(zarvel_settings* settings, int rule) {
    if (settings == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    // Other numbers are refused, so that a wrong rule is not silently taken as transparency.
    if (rule != ZARVEL_TRANSPARENT_COLOUR_0 && rule != ZARVEL_OVER_BLACK) {
        return ZARVEL_ERROR_RANGE;
    }
    settings->pack.composite_over_black = rule == ZARVEL_OVER_BLACK;
    return ZARVEL_OK;
}

int zarvel_settings_set_threads(zarvel_settings* settings, int threads) {
    if (settings == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    // Zero is a valid choice; only negative counts are refused.
    if (threads < 0) return ZARVEL_ERROR_RANGE;
    settings->pack.threads = threads;
    return ZARVEL_OK;
}

int zarvel_settings_set_palette_colours(zarvel_settings* settings, const std::uint8_t* rgb,
                                        int count) {
    // Null colours with a count of 0 are a request, not an error: they drop the custom table, and
    // the palette number counts again.
    if (settings == nullptr || (rgb == nullptr && count != 0)) return ZARVEL_ERROR_NULL_ARGUMENT;
    if (rgb == nullptr) {
        settings->pack.palette_table.reset();
        return ZARVEL_OK;
    }
    // Filled on the side, so colours that make no palette leave the previous choice in place.
    PaletteTable table{};
    if (palette_of_colours(rgb, count, table).problem != nullptr) return ZARVEL_ERROR_PALETTE;
    settings->pack.palette_table = table;
    return ZARVEL_OK;
}

int zarvel_settings_set_palette_text(zarvel_settings* settings, const char* text,
                                     std::size_t length, const char* name, char* message,
                                     std::size_t capacity) {
    if (settings == nullptr || (text == nullptr && length != 0)) return ZARVEL_ERROR_NULL_ARGUMENT;
    PaletteTable table{};
    // A null text of length 0 is parsed as an empty string, so the parser gets a valid pointer.
    const PaletteFileError error = parse_palette_text(text != nullptr ? text : "", length, table);
    if (error.problem == nullptr) {
        settings->pack.palette_table = table;
        return ZARVEL_OK;
    }
    if (message != nullptr && capacity > 0) {
        const std::string line = describe_palette_error(name != nullptr ? name : "", error);
        // One byte is reserved for the terminator: a capacity of 10 keeps at most 9 characters. A
        // longer message is cut short without a separate code.
        const std::size_t kept = std::min(line.size(), capacity - 1);
        std::memcpy(message, line.data(), kept);
        message[kept] = '\0';
    }
    return ZARVEL_ERROR_PALETTE;
}

int zarvel_settings_palette_rgb(const zarvel_settings* settings, int background,
                                std::uint8_t rgb[48]) {
    if (settings == nullptr || rgb == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const PackSettings& chosen = settings->pack;
    // A custom table takes precedence over the palette number.
    PaletteTable table = chosen.palette_table ? *chosen.palette_table
                                              : select_palette(static_cast<int>(chosen.palette));
    show_palette(table, background, rgb);
    return ZARVEL_OK;
}

int zarvel_settings_set_progress(zarvel_settings* settings, zarvel_progress_callback callback,
                                 void* user) {
    if (settings == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    // A null callback switches reports off, and with them the means to stop a pack. The user
    // pointer is stored as it is and must be valid whenever a pack uses these settings.
    settings->progress = callback;
    settings->progress_user = user;
    return ZARVEL_OK;
}

int zarvel_settings_set_refined(zarvel_settings* settings, zarvel_refined_callback callback,
                                void* user) {
    if (settings == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    // Takes effect only in packs whose settings ask for refinement passes.
    settings->refined = callback;
    settings->refined_user = user;
    return ZARVEL_OK;
}

int zarvel_packed_length(int width, int height, const zarvel_settings* settings,
                         std::size_t* size) {
    if (size == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    if (width < 1 || height < 1) return ZARVEL_ERROR_PICTURE_SIZE;
    // Stored values are used as they are, without limiting, since the setters let only values in
    // range through.
    const PackSettings chosen = settings != nullptr ? settings->pack : PackSettings{};
    const TargetSize prepared = prepared_size(chosen, width, height);
    *size = static_cast<std::size_t>(screen_tiles(chosen, prepared.width, prepared.height)) *
            kTileBytes;
    return ZARVEL_OK;
}

int zarvel_pack_picture(zarvel_packer* packer, const zarvel_picture* picture,
                        const zarvel_settings* settings, zarvel_noise* noise, std::uint8_t* output,
                        std::size_t capacity, std::size_t* length) {
    // Stands in for null settings, so the code below has one path; it has no callbacks.
    const zarvel_settings defaults;
    const zarvel_settings& chosen = settings != nullptr ? *settings : defaults;
    // Progress starts afresh for each pack, and the settings are only read, so one settings object
    // can serve one pack after another.
    Progress progress{chosen.progress, chosen.progress_user};
    progress.refined = chosen.refined;
    progress.refined_user = chosen.refined_user;
    return pack_with(packer, picture, chosen.pack, progress, noise, output, capacity, length);
}

int zarvel_prepare_picture(const zarvel_picture* picture, const zarvel_settings* settings,
                           int format, std::uint8_t* pixels, std::size_t capacity, int* width,
                           int* height) {
    const PackSettings chosen = settings != nullptr ? settings->pack : PackSettings{};
    return prepare_with(picture, chosen, format, pixels, capacity, width, height);
}

int zarvel_unpacked_size(std::size_t length, int* width, int* height) {
    if (width == nullptr || height == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const std::optional<ScreenFileLayout> layout = unpacked_layout(length);
    if (!layout) return ZARVEL_ERROR_SCREEN_LENGTH;
    *width = layout->width;
    *height = static_cast<int>(layout->height);
    return ZARVEL_OK;
}

int zarvel_unpack(const std::uint8_t* data, std::size_t length, std::uint8_t* colours,
                  std::size_t capacity, int* width, int* height) {
    if (data == nullptr || colours == nullptr || width == nullptr || height == nullptr)
        return ZARVEL_ERROR_NULL_ARGUMENT;
    // Nothing is written until the length, capacity and overlap checks have passed, so a refused
    // call leaves the caller's buffer and sizes alone.
    const std::optional<ScreenFileLayout> layout = unpacked_layout(length);
    if (!layout) return ZARVEL_ERROR_SCREEN_LENGTH;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(layout->width) * static_cast<std::uint64_t>(layout->height);
    // The output takes one byte per pixel, each holding a colour number from 0 to 15.
    if (capacity < pixels) return ZARVEL_ERROR_BUFFER_TOO_SMALL;
    // The output is cleared before the tiles are read, so shared bytes would wipe out input still
    // to be decoded.
    if (overlap(data, length, colours, static_cast<std::size_t>(pixels))) {
        return ZARVEL_ERROR_OVERLAP;
    }
    // An odd last tile leaves the right half of its band blank: colour 0.
    std::memset(colours, 0, static_cast<std::size_t>(pixels));
    for (std::int64_t tile = 0; tile < layout->tiles; ++tile)
        unpack_tile(data, *layout, tile, colours);
    *width = layout->width;
    *height = static_cast<int>(layout->height);
    return ZARVEL_OK;
}

int zarvel_palette_rgb(int palette, int background, std::uint8_t rgb[48]) {
    if (rgb == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    // An unknown palette number falls back to palette 0 and still returns ZARVEL_OK.
    if (palette < 0 || palette >= kBuiltinPaletteCount) palette = 0;
    show_palette(builtin_palettes[static_cast<std::size_t>(palette)], background, rgb);
    return ZARVEL_OK;
}

}  // extern "C"
