// The C API over the packing core and the decoder: the same stages in the same order as
// zvpack's driver, without a word on any console, every failure a code.
#include "zarvel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "common/image_buffer.h"
#include "common/palettes.h"
#include "common/screen_image.h"
#include "zvpack/quantiser.h"
#include "zvpack/scaler.h"
#include "zvpack/tone.h"
#include "zvunpack/decoder.h"

// Turns caller pixels into screen files and screen files back into colour numbers, for callers in
// C. Packing checks the picture, copies it to packed BGR rows, runs the tone, scaling and filter
// stages on that copy, quantises it into the packer's screen and copies the used tiles out;
// unpacking works out a layout from the length alone and expands tile by tile. The size functions
// share their arithmetic with the working ones, so a buffer of the reported size is enough. A
// packer's context and screen are overwritten by each call, so calls sharing one packer must not
// overlap.
struct zarvel_packer {
    PackingContextHandle context = create_packing_context();
    ScreenImage screen;
};

namespace {

// Filters are numbered 1 to 7, and 0 means no filter.
constexpr int kLastFilter = 7;
constexpr int kFirstBackground = 1;
// The limit applies to three bytes per pixel, whatever the caller's format, which allows
// 715,827,882 pixels.
constexpr std::uint64_t kLargestPictureBytes = std::numeric_limits<std::int32_t>::max();

// The working copy between stages: rows of blue, green, red bytes without padding. Scaling
// replaces the buffer and both dimensions together.
struct Picture {
    ImageBuffer pixels;
    int width = 0;
    int height = 0;
};

// The settings as zvpack's command line limits them.
zarvel_pack_settings limited(const zarvel_pack_settings& settings) {
    zarvel_pack_settings result = settings;
    // The cast turns negative numbers into huge ones, so a single comparison catches both ends: -1
    // becomes 4294967295 and falls back to 0. An unknown number is replaced quietly, not reported.
    if (static_cast<unsigned>(result.palette) > 3) result.palette = 0;
    if (static_cast<unsigned>(result.filter) > kLastFilter) result.filter = 0;
    return result;
}

// The caller's settings, or the defaults for NULL.
zarvel_pack_settings chosen_settings(const zarvel_pack_settings* settings) {
    zarvel_pack_settings chosen;
    zarvel_default_pack_settings(&chosen);
    return settings != nullptr ? limited(*settings) : chosen;
}

// The order matters: the pointers are tested before they are read, and the format before it serves
// as a divisor in the stride test.
int check_picture(const zarvel_picture* picture) {
    if (picture == nullptr || picture->pixels == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    // The format's value doubles as the number of bytes per pixel, here in the stride test and
    // again as the step in blue_green_red. A new format must keep to that.
    if (picture->format != ZARVEL_RGB8 && picture->format != ZARVEL_RGBA8)
        return ZARVEL_ERROR_PIXEL_FORMAT;
    if (picture->width < 1 || picture->height < 1) return ZARVEL_ERROR_PICTURE_SIZE;
    // In 64 bits the product cannot wrap: even two dimensions of 2147483647 times 3 stay below
    // 2^64.
    const std::uint64_t bytes = std::uint64_t{3} * static_cast<std::uint64_t>(picture->width) *
                                static_cast<std::uint64_t>(picture->height);
    if (bytes > kLargestPictureBytes) return ZARVEL_ERROR_PICTURE_SIZE;
    // Dividing the stride avoids a product that could overflow. For 100 RGBA pixels a stride of
    // 399 gives 99 and is refused, while 400 passes; longer rows are allowed as padding.
    if (picture->stride / static_cast<std::size_t>(picture->format) <
        static_cast<std::size_t>(picture->width)) {
        return ZARVEL_ERROR_STRIDE;
    }
    return ZARVEL_OK;
}

// Over black: a colour c of alpha a shows as (c * a + 127) / 255.
std::uint8_t over_black(std::uint8_t colour, std::uint8_t alpha) {
    // Adding 127 rounds to the nearest value: 201 at alpha 128 is about 100.9 and gives 101. Alpha
    // 255 leaves the colour unchanged and alpha 0 gives 0.
    return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

// The caller's rows as the packed blue, green, red rows the stages work on.
ImageBuffer blue_green_red(const zarvel_picture& picture) {
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    ImageBuffer pixels = allocate_buffer(3 * width * height);
    if (pixels == nullptr) return pixels;
    const auto step = static_cast<std::size_t>(picture.format);
    for (std::size_t y = 0; y < height; ++y) {
        // Source rows advance by the caller's stride, target rows by exactly three bytes per
        // pixel, so padding is dropped here.
        const std::uint8_t* source = picture.pixels + y * picture.stride;
        std::uint8_t* target = pixels.get() + 3 * width * y;
        for (std::size_t x = 0; x < width; ++x, source += step, target += 3) {
            // An RGB pixel has no fourth byte; reading one would take the next pixel's red, or run
            // past the end at the last pixel.
            const std::uint8_t alpha = step == 4 ? source[3] : 255;
            target[0] = step == 4 ? over_black(source[2], alpha) : source[2];
            target[1] = step == 4 ? over_black(source[1], alpha) : source[1];
            target[2] = step == 4 ? over_black(source[0], alpha) : source[0];
        }
    }
    return pixels;
}

// Row by row, as zvpack streams a picture through them. The library links the maths
// library: its callers have it loaded anyway.
void run_tone_stages(const zarvel_pack_settings& settings, Picture& picture) {
    const ToneStages stages =
        prepare_tone_stages(settings.gamma, settings.brightness, settings.grey != 0, linked_pow);
    // The stages change the rows in place, so neither the size nor the buffer is replaced here.
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(picture.width);
    for (int y = 0; y < picture.height; ++y)
        apply_tone_stages(stages, picture.pixels.get() + row_bytes * static_cast<std::size_t>(y),
                          picture.width);
}

// Scaling and filtering build a new buffer; false when there was no memory for it.
bool run_rebuilding_stages(const zarvel_pack_settings& settings, Picture& picture) {
    if (settings.scale != 0) {
        const TargetSize target = scale_target_size(picture.width, picture.height, settings.scale);
        ImageBuffer scaled = scale_image(picture.pixels.get(), picture.width, picture.height,
                                         target.width, target.height, settings.interpolate);
        if (scaled == nullptr) return false;
        // The old pixels are given up only once the scaled ones exist, and the dimensions change
        // with them, because the filter below reads both.
        picture = {std::move(scaled), target.width, target.height};
    }
    if (settings.filter != 0) {
        // The filter works on the scaled picture and keeps its size, so only the buffer is
        // exchanged. Entry n - 1 holds filter n, and limited has already kept the number within
        // the table.
        ImageBuffer filtered =
            filter_image(picture.pixels.get(), picture.width, picture.height,
                         builtin_filters[static_cast<std::size_t>(settings.filter - 1)]);
        if (filtered == nullptr) return false;
        picture.pixels = std::move(filtered);
    }
    return true;
}

// The picture as it reaches the quantiser; false when there was no memory for it.
bool prepare(const zarvel_picture& picture, const zarvel_pack_settings& settings,
             Picture& prepared) {
    prepared = {blue_green_red(picture), picture.width, picture.height};
    // This test must come before the tone stages, which write straight through the pointer.
    if (prepared.pixels == nullptr) return false;
    run_tone_stages(settings, prepared);
    return run_rebuilding_stages(settings, prepared);
}

// The tiles for a picture of width x height as it reaches the quantiser.
int tiles_for(const zarvel_pack_settings& settings, int width, int height) {
    // Both zarvel_packed_size and pack_prepared count tiles here, so the capacity checked
    // beforehand matches the bytes written later. Margins count as well: centring can change the
    // number of tiles.
    const Placement placement = compute_placement(settings.centre, width, height);
    const int packed = packed_height(height, placement.top_margin);
    return screen_tile_count(placement.left_margin + width, placement.top_margin + packed);
}

// palette: the caller's table, or none for the built-in one of the settings.
PackingSettings packing_settings(const zarvel_pack_settings& settings,
                                 const PaletteTable* palette) {
    PackingSettings packing;
    // Only a pointer is stored, so a caller's table must live until quantise_picture returns;
    // zarvel_pack_with_palette keeps its copy on the stack for that long.
    packing.palette = palette != nullptr ? palette : &select_palette(settings.palette);
    packing.dither = settings.dither;
    std::copy(std::begin(settings.weights), std::end(settings.weights), packing.weights.begin());
    packing.noise = settings.noise;
    packing.centre = settings.centre;
    return packing;
}

// Quantises a prepared picture into the packer's screen and copies out the tiles it covers.
// Returns the tile count and does not check the room in output, so the caller must have done that.
int pack_prepared(zarvel_packer& packer, const Picture& picture,
                  const zarvel_pack_settings& settings, const PaletteTable* palette,
                  NoiseState& noise, std::uint8_t* output) {
    // Set on each call because a kept context would otherwise carry over the thread count of the
    // previous one. Negative counts become 0, which leaves the choice to the quantiser.
    set_packing_threads(*packer.context, {std::max(settings.threads, 0), 0});
    quantise_picture(*packer.context, picture.pixels.get(), picture.width, picture.height,
                     packing_settings(settings, palette), noise, packer.screen);
    const int tiles = tiles_for(settings, picture.width, picture.height);
    copy_screen_file(packer.screen, tiles, output);
    return tiles;
}

// The layout for a file of this length, or nothing when the length does not describe whole tiles
// or the picture's height would not fit the int that the C functions return.
std::optional<ScreenFileLayout> unpacked_layout(std::size_t length) {
    // Without this test a length above the signed 64-bit range would turn negative in the cast
    // below.
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const std::optional<ScreenFileLayout> layout =
        screen_file_layout(static_cast<std::int64_t>(length));
    if (!layout || layout->height > std::numeric_limits<int>::max()) return std::nullopt;
    return layout;
}

// One tile's 4-bit pixels, spread to a byte each.
void unpack_tile(const std::uint8_t* data, const ScreenFileLayout& layout, std::int64_t tile,
                 std::uint8_t* colours) {
    // Scratch space for a single tile at two pixels per byte: 240 / 2 * 160 = 19200 bytes.
    std::array<std::uint8_t, kTileWidth / 2 * kTileHeight> nibbles;
    const TilePlacement place = screen_tile_placement(layout, tile);
    expand_tile(data + place.pattern_offset, data + place.colour_offset, nibbles.data(),
                kTileWidth);
    for (int y = 0; y < kTileHeight; ++y) {
        // The row starts inside the whole picture, so lines are counted in the layout's width and
        // not the tile's; the 64-bit product holds for tall pictures.
        std::uint8_t* row =
            colours + (place.line + y) * static_cast<std::int64_t>(layout.width) + place.column;
        for (int x = 0; x < kTileWidth; x += 2) {
            // The left pixel is in the high four bits: 0x3A becomes colour 3 followed by colour
            // 10.
            const std::uint8_t pair = nibbles[static_cast<std::size_t>((y * kTileWidth + x) / 2)];
            row[x] = static_cast<std::uint8_t>(pair >> 4);
            row[x + 1] = static_cast<std::uint8_t>(pair & 15);
        }
    }
}

}  // namespace

extern "C" {

#define ZARVEL_TEXT(x) #x
// The extra step lets the argument expand first; ZARVEL_TEXT alone would give the macro's name
// instead of its number.
#define ZARVEL_NUMBER_TEXT(x) ZARVEL_TEXT(x)

// The three numbers and the dots are adjacent literals joined at compile time, so the caller gets
// static storage and must not free it.
const char* zarvel_version(void) {
    return ZARVEL_NUMBER_TEXT(ZARVEL_VERSION_MAJOR) "." ZARVEL_NUMBER_TEXT(
        ZARVEL_VERSION_MINOR) "." ZARVEL_NUMBER_TEXT(ZARVEL_VERSION_PATCH);
}

// Returns static strings, and a code outside the list still gets a text, never NULL.
const char* zarvel_error_text(int code) {
    switch (code) {
        case ZARVEL_OK:
            return "no error";
        case ZARVEL_ERROR_NULL_ARGUMENT:
            return "a required pointer is NULL";
        case ZARVEL_ERROR_PICTURE_SIZE:
            return "the picture is empty or too large";
        case ZARVEL_ERROR_STRIDE:
            return "the rows are shorter than the picture's width";
        case ZARVEL_ERROR_PIXEL_FORMAT:
            return "unknown pixel format";
        case ZARVEL_ERROR_BUFFER_TOO_SMALL:
            return "the output buffer is too small";
        case ZARVEL_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case ZARVEL_ERROR_SCREEN_LENGTH:
            return "the length is not a positive multiple of 10240 bytes";
        default:
            return "unknown error";
    }
}

void zarvel_default_pack_settings(zarvel_pack_settings* settings) {
    // The values below are assigned by position, so they must follow the order of the fields in
    // the struct; a field inserted in the middle shifts the ones after it.
    if (settings == nullptr) return;
    *settings = {0, 3, {7, 5, 3, 1}, 50, 0, 0, 1, 1.0f, 50, 0, 0, 0};
}

int zarvel_packed_size(int width, int height, const zarvel_pack_settings* settings,
                       std::size_t* size) {
    if (size == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    if (width < 1 || height < 1) return ZARVEL_ERROR_PICTURE_SIZE;
    const zarvel_pack_settings chosen = chosen_settings(settings);
    // Scaling is the only stage that changes the dimensions, so tone and filter settings play no
    // part here.
    if (chosen.scale != 0) {
        const TargetSize target = scale_target_size(width, height, chosen.scale);
        width = target.width;
        height = target.height;
    }
    *size = static_cast<std::size_t>(tiles_for(chosen, width, height)) * kTileBytes;
    return ZARVEL_OK;
}

// On failure *packer is set to NULL, so passing it to zarvel_packer_destroy afterwards does no
// harm.
int zarvel_packer_create(zarvel_packer** packer) {
    if (packer == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    *packer = new (std::nothrow) zarvel_packer;
    // The nothrow new covers the struct only; the context is allocated by its own function, and an
    // empty handle must count as out of memory too.
    if (*packer != nullptr && (*packer)->context == nullptr) {
        delete *packer;
        *packer = nullptr;
    }
    return *packer == nullptr ? ZARVEL_ERROR_OUT_OF_MEMORY : ZARVEL_OK;
}

void zarvel_packer_destroy(zarvel_packer* packer) {
    delete packer;
}

int zarvel_pack(zarvel_packer* packer, const zarvel_picture* picture,
                const zarvel_pack_settings* settings, zarvel_noise* noise, std::uint8_t* output,
                std::size_t capacity, std::size_t* length) {
    // A null table selects the built-in palette named by the settings.
    return zarvel_pack_with_palette(packer, picture, settings, nullptr, noise, output, capacity,
                                    length);
}

int zarvel_pack_with_palette(zarvel_packer* packer, const zarvel_picture* picture,
                             const zarvel_pack_settings* settings, const std::uint8_t rgb[48],
                             zarvel_noise* noise, std::uint8_t* output, std::size_t capacity,
                             std::size_t* length) {
    // Arguments and capacity are all tested before any pixel work. On an error, neither *length
    // nor the caller's noise seed is changed.
    if (output == nullptr || length == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const int checked = check_picture(picture);
    if (checked != ZARVEL_OK) return checked;
    const zarvel_pack_settings chosen = chosen_settings(settings);
    // The result needs no test: the pointer is valid and check_picture has accepted the
    // dimensions. Limiting the chosen settings a second time changes nothing.
    std::size_t needed = 0;
    (void)zarvel_packed_size(picture->width, picture->height, &chosen, &needed);
    if (capacity < needed) return ZARVEL_ERROR_BUFFER_TOO_SMALL;

    // Owns a packer made for this call only, so that every return below frees it; a caller's
    // packer is never put in here.
    std::unique_ptr<zarvel_packer> own;
    if (packer == nullptr) {
        zarvel_packer* created = nullptr;
        if (zarvel_packer_create(&created) != ZARVEL_OK) return ZARVEL_ERROR_OUT_OF_MEMORY;
        own.reset(created);
        packer = created;
    }
    Picture prepared;
    if (!prepare(*picture, chosen, prepared)) return ZARVEL_ERROR_OUT_OF_MEMORY;
    // The seed goes in here and the advanced one comes back after packing, so successive calls
    // continue one noise sequence. Without a noise argument each call starts from 0.
    NoiseState state{noise != nullptr ? noise->seed : 0};
    PaletteTable palette{};
    if (rgb != nullptr) std::memcpy(palette.data(), rgb, palette.size());
    const int tiles = pack_prepared(*packer, prepared, chosen, rgb != nullptr ? &palette : nullptr,
                                    state, output);
    if (noise != nullptr) noise->seed = state.seed;
    *length = static_cast<std::size_t>(tiles) * kTileBytes;
    return ZARVEL_OK;
}

int zarvel_prepare(const zarvel_picture* picture, const zarvel_pack_settings* settings,
                   std::uint8_t* rgb, std::size_t capacity, int* width, int* height) {
    if (width == nullptr || height == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const int checked = check_picture(picture);
    if (checked != ZARVEL_OK) return checked;
    const zarvel_pack_settings chosen = chosen_settings(settings);
    // The same calculation as in run_rebuilding_stages on the same input, so the size checked here
    // is the size that prepare delivers.
    TargetSize size{picture->width, picture->height};
    if (chosen.scale != 0) size = scale_target_size(picture->width, picture->height, chosen.scale);
    // A NULL buffer asks for the size only: no pixel is converted and capacity is ignored.
    if (rgb == nullptr) {
        *width = size.width;
        *height = size.height;
        return ZARVEL_OK;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    // Dividing avoids an overflow in 3 * pixels and rounds down: a capacity of 11 bytes has room
    // for 3 pixels.
    if (capacity / 3 < pixels) return ZARVEL_ERROR_BUFFER_TOO_SMALL;
    Picture prepared;
    if (!prepare(*picture, chosen, prepared)) return ZARVEL_ERROR_OUT_OF_MEMORY;
    const std::uint8_t* source = prepared.pixels.get();
    for (std::size_t i = 0; i < 3 * pixels; i += 3) {
        // The stages work on blue, green, red; the caller gets red first.
        rgb[i] = source[i + 2];
        rgb[i + 1] = source[i + 1];
        rgb[i + 2] = source[i];
    }
    *width = prepared.width;
    *height = prepared.height;
    return ZARVEL_OK;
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
    const std::optional<ScreenFileLayout> layout = unpacked_layout(length);
    if (!layout) return ZARVEL_ERROR_SCREEN_LENGTH;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(layout->width) * static_cast<std::uint64_t>(layout->height);
    // Output takes a whole byte per pixel: three tiles, 30720 bytes, unpack to 480x320 and need
    // 153600 bytes.
    if (capacity < pixels) return ZARVEL_ERROR_BUFFER_TOO_SMALL;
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
    // Out-of-range numbers are no error here: the palette falls back to 0 and the background to 1,
    // so a background of 0 also gives 1.
    if (palette < 0 || palette >= kBuiltinPaletteCount) palette = 0;
    if (background < kFirstBackground || background >= kPaletteEntries)
        background = kFirstBackground;
    // Works on a copy, because apply_background_colour changes the table and the built-in one is
    // shared by all callers.
    PaletteTable table = builtin_palettes[static_cast<std::size_t>(palette)];
    apply_background_colour(table, background);
    std::memcpy(rgb, table.data(), table.size());
    return ZARVEL_OK;
}

}  // extern "C"
