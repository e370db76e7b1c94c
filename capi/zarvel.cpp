// The C API over the packing pipeline and the decoder: the caller's arguments checked, its
// pixels converted, and one call into the pipeline that zvpack runs, without a word on any
// console, every failure a code.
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
#include "common/pictures/picture.h"
#include "common/screen_image.h"
#include "zvpack/pipeline.h"
#include "zvunpack/decoder.h"

struct zarvel_packer {
    PackingContextHandle context = create_packing_context();
    ScreenImage screen;
};

namespace {

constexpr int kFirstBackground = 1;
constexpr std::uint64_t kLargestPictureBytes = std::numeric_limits<std::int32_t>::max();

// The caller's settings as the pipeline takes them: out-of-range values limited as on
// zvpack's command line, and the 1.0 entry points' pictures laid over black.
PackSettings pack_settings(const zarvel_pack_settings& settings) {
    PackSettings chosen;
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
    limit_pack_settings(chosen);
    return chosen;
}

// The caller's settings, or the defaults for NULL.
PackSettings chosen_settings(const zarvel_pack_settings* settings) {
    zarvel_pack_settings defaults;
    zarvel_default_pack_settings(&defaults);
    return pack_settings(settings != nullptr ? *settings : defaults);
}

int check_picture(const zarvel_picture* picture) {
    if (picture == nullptr || picture->pixels == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    if (picture->format != ZARVEL_RGB8 && picture->format != ZARVEL_RGBA8)
        return ZARVEL_ERROR_PIXEL_FORMAT;
    if (picture->width < 1 || picture->height < 1) return ZARVEL_ERROR_PICTURE_SIZE;
    const std::uint64_t bytes = std::uint64_t{3} * static_cast<std::uint64_t>(picture->width) *
                                static_cast<std::uint64_t>(picture->height);
    if (bytes > kLargestPictureBytes) return ZARVEL_ERROR_PICTURE_SIZE;
    if (picture->stride / static_cast<std::size_t>(picture->format) <
        static_cast<std::size_t>(picture->width)) {
        return ZARVEL_ERROR_STRIDE;
    }
    return ZARVEL_OK;
}

// The caller's rows as the pipeline takes them: blue, green, red laid over black, and the
// alpha values beside them when the picture has them and they are packed.
bool convert_pixels(const zarvel_picture& source, bool keep_alpha, PipelinePicture& picture) {
    const auto width = static_cast<std::size_t>(source.width);
    const auto height = static_cast<std::size_t>(source.height);
    picture.width = source.width;
    picture.height = source.height;
    picture.pixels = allocate_buffer(3 * width * height);
    keep_alpha = keep_alpha && source.format == ZARVEL_RGBA8;
    if (keep_alpha) picture.alpha = allocate_buffer(width * height);
    if (picture.pixels == nullptr || (keep_alpha && picture.alpha == nullptr)) return false;
    const auto step = static_cast<std::size_t>(source.format);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = source.pixels + y * source.stride;
        std::uint8_t* target = picture.pixels.get() + 3 * width * y;
        for (std::size_t x = 0; x < width; ++x, row += step, target += 3) {
            const unsigned alpha = step == 4 ? row[3] : 255;
            target[0] = over_black(row[2], alpha);
            target[1] = over_black(row[1], alpha);
            target[2] = over_black(row[0], alpha);
            if (keep_alpha) picture.alpha[width * y + x] = static_cast<std::uint8_t>(alpha);
        }
    }
    return true;
}

// The picture as it reaches the quantiser; false when there was no memory for it.
bool prepare(const zarvel_picture& source, const PackSettings& settings,
             PipelinePicture& prepared) {
    return convert_pixels(source, !settings.composite_over_black, prepared) &&
           prepare_picture(prepared, settings, {}) == PipelineStatus::done;
}

int pack_prepared(zarvel_packer& packer, const PipelinePicture& picture,
                  const PackSettings& settings, NoiseState& noise, std::uint8_t* output) {
    PipelineTools tools{*packer.context, noise, packer.screen};
    int tiles = 0;
    (void)pack_prepared_picture(picture, settings, tools, {}, &tiles);
    copy_screen_file(packer.screen, tiles, output);
    return tiles;
}

std::optional<ScreenFileLayout> unpacked_layout(std::size_t length) {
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
    std::array<std::uint8_t, kTileWidth / 2 * kTileHeight> nibbles;
    const TilePlacement place = screen_tile_placement(layout, tile);
    expand_tile(data + place.pattern_offset, data + place.colour_offset, nibbles.data(),
                kTileWidth);
    for (int y = 0; y < kTileHeight; ++y) {
        std::uint8_t* row =
            colours + (place.line + y) * static_cast<std::int64_t>(layout.width) + place.column;
        for (int x = 0; x < kTileWidth; x += 2) {
            const std::uint8_t pair = nibbles[static_cast<std::size_t>((y * kTileWidth + x) / 2)];
            row[x] = static_cast<std::uint8_t>(pair >> 4);
            row[x + 1] = static_cast<std::uint8_t>(pair & 15);
        }
    }
}

}  // namespace

extern "C" {

#define ZARVEL_TEXT(x) #x
#define ZARVEL_NUMBER_TEXT(x) ZARVEL_TEXT(x)

const char* zarvel_version(void) {
    return ZARVEL_NUMBER_TEXT(ZARVEL_VERSION_MAJOR) "." ZARVEL_NUMBER_TEXT(
        ZARVEL_VERSION_MINOR) "." ZARVEL_NUMBER_TEXT(ZARVEL_VERSION_PATCH);
}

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
    if (settings == nullptr) return;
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
    const PackSettings chosen = chosen_settings(settings);
    const TargetSize prepared = prepared_size(chosen, width, height);
    *size = static_cast<std::size_t>(screen_tiles(chosen, prepared.width, prepared.height)) *
            kTileBytes;
    return ZARVEL_OK;
}

int zarvel_packer_create(zarvel_packer** packer) {
    if (packer == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    *packer = new (std::nothrow) zarvel_packer;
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
    return zarvel_pack_with_palette(packer, picture, settings, nullptr, noise, output, capacity,
                                    length);
}

int zarvel_pack_with_palette(zarvel_packer* packer, const zarvel_picture* picture,
                             const zarvel_pack_settings* settings, const std::uint8_t rgb[48],
                             zarvel_noise* noise, std::uint8_t* output, std::size_t capacity,
                             std::size_t* length) {
    if (output == nullptr || length == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const int checked = check_picture(picture);
    if (checked != ZARVEL_OK) return checked;
    PackSettings chosen = chosen_settings(settings);
    std::size_t needed = 0;
    (void)zarvel_packed_size(picture->width, picture->height, settings, &needed);
    if (capacity < needed) return ZARVEL_ERROR_BUFFER_TOO_SMALL;

    std::unique_ptr<zarvel_packer> own;
    if (packer == nullptr) {
        zarvel_packer* created = nullptr;
        if (zarvel_packer_create(&created) != ZARVEL_OK) return ZARVEL_ERROR_OUT_OF_MEMORY;
        own.reset(created);
        packer = created;
    }
    if (rgb != nullptr) {
        chosen.palette_table.emplace();
        std::memcpy(chosen.palette_table->data(), rgb, chosen.palette_table->size());
    }
    PipelinePicture prepared;
    if (!prepare(*picture, chosen, prepared)) return ZARVEL_ERROR_OUT_OF_MEMORY;
    NoiseState state{noise != nullptr ? noise->seed : 0};
    const int tiles = pack_prepared(*packer, prepared, chosen, state, output);
    if (noise != nullptr) noise->seed = state.seed;
    *length = static_cast<std::size_t>(tiles) * kTileBytes;
    return ZARVEL_OK;
}

int zarvel_prepare(const zarvel_picture* picture, const zarvel_pack_settings* settings,
                   std::uint8_t* rgb, std::size_t capacity, int* width, int* height) {
    if (width == nullptr || height == nullptr) return ZARVEL_ERROR_NULL_ARGUMENT;
    const int checked = check_picture(picture);
    if (checked != ZARVEL_OK) return checked;
    const PackSettings chosen = chosen_settings(settings);
    const TargetSize size = prepared_size(chosen, picture->width, picture->height);
    if (rgb == nullptr) {
        *width = size.width;
        *height = size.height;
        return ZARVEL_OK;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    if (capacity / 3 < pixels) return ZARVEL_ERROR_BUFFER_TOO_SMALL;
    PipelinePicture prepared;
    if (!prepare(*picture, chosen, prepared)) return ZARVEL_ERROR_OUT_OF_MEMORY;
    const std::uint8_t* source = prepared.pixels.get();
    for (std::size_t i = 0; i < 3 * pixels; i += 3) {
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
    if (palette < 0 || palette >= kBuiltinPaletteCount) palette = 0;
    if (background < kFirstBackground || background >= kPaletteEntries)
        background = kFirstBackground;
    PaletteTable table = builtin_palettes[static_cast<std::size_t>(palette)];
    apply_background_colour(table, background);
    std::memcpy(rgb, table.data(), table.size());
    return ZARVEL_OK;
}

}  // extern "C"
