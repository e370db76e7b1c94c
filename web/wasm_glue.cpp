// What the page's worker calls in the WebAssembly module: packing and unpacking with the
// settings as plain numbers, every buffer in the module's memory and owned by the caller;
// and palette files, read by the programs' own parser from the bytes the page was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/palette_file.h"
#include "zarvel.h"

namespace {

// The page sends the gamma as the text of its field, so that the value is the 32-bit
// float that zvpack reads from the same text on its command line.
float gamma_from_text(const char* text) {
    return text == nullptr || *text == '\0' ? 1.0f : std::strtof(text, nullptr);
}

// The settings in the order of the page's form: palette, dither, four weights, noise,
// centre, scale, interpolate, brightness, grey, filter; gamma as text.
zarvel_pack_settings settings_from(const int32_t* values, const char* gamma) {
    zarvel_pack_settings settings;
    zarvel_default_pack_settings(&settings);
    settings.palette = values[0];
    settings.dither = values[1];
    for (int i = 0; i < 4; ++i)
        settings.weights[i] = values[2 + i];
    settings.noise = values[6];
    settings.centre = values[7];
    settings.scale = values[8];
    settings.interpolate = values[9];
    settings.brightness = values[10];
    settings.grey = values[11];
    settings.filter = values[12];
    settings.gamma = gamma_from_text(gamma);
    settings.threads = 1;
    return settings;
}

zarvel_picture rgba_picture(const uint8_t* pixels, int width, int height) {
    return {pixels, width, height, static_cast<size_t>(width < 0 ? 0 : width) * 4, ZARVEL_RGBA8};
}

size_t capacity_of(int capacity) {
    return static_cast<size_t>(capacity < 0 ? 0 : capacity);
}

}  // namespace

extern "C" {

// Packs width x height RGBA pixels with a fresh noise state, as a new zvpack process
// starts its first file, into output; the packed length, or minus a zarvel error code.
// palette holds a palette file's 16 red, green, blue triples, or is NULL for the built-in
// palette of the settings.
int zarvel_web_pack(zarvel_packer* packer, const uint8_t* pixels, int width, int height,
                    const int32_t* values, const char* gamma, const uint8_t* palette,
                    uint8_t* output, int capacity) {
    const zarvel_pack_settings settings = settings_from(values, gamma);
    const zarvel_picture picture = rgba_picture(pixels, width, height);
    size_t length = 0;
    const int result = zarvel_pack_with_palette(packer, &picture, &settings, palette, nullptr,
                                                output, capacity_of(capacity), &length);
    return result == ZARVEL_OK ? static_cast<int>(length) : -result;
}

// The pre-processed picture as RGB into rgb (NULL: only its size), its width and height
// in size[0] and size[1]; 0 or minus a zarvel error code.
int zarvel_web_prepare(const uint8_t* pixels, int width, int height, const int32_t* values,
                       const char* gamma, uint8_t* rgb, int capacity, int32_t* size) {
    const zarvel_pack_settings settings = settings_from(values, gamma);
    const zarvel_picture picture = rgba_picture(pixels, width, height);
    int prepared_width = 0;
    int prepared_height = 0;
    const int result = zarvel_prepare(&picture, &settings, rgb, capacity_of(capacity),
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

// Parses the length bytes of the palette file name into rgb, 16 red, green, blue triples;
// 0, or 1 with the line the programs print for the fault in message (cut to capacity).
int zarvel_web_palette_file(const char* text, int length, const char* name, uint8_t* rgb,
                            char* message, int capacity) {
    PaletteTable table{};
    const PaletteFileError error = parse_palette_text(text, capacity_of(length), table);
    if (error.problem == nullptr) {
        std::memcpy(rgb, table.data(), table.size());
        return 0;
    }
    const std::string line = describe_palette_error(name, error);
    if (capacity > 0) {
        const size_t kept = std::min(line.size(), capacity_of(capacity) - 1);
        std::memcpy(message, line.data(), kept);
        message[kept] = '\0';
    }
    return 1;
}

// A palette file's table as zvunpack shows it: entry 0 in the colour of entry background,
// a background outside 1..15 acting as 1.
void zarvel_web_shown_palette(const uint8_t* table, int background, uint8_t* rgb) {
    PaletteTable shown;
    std::memcpy(shown.data(), table, shown.size());
    apply_background_colour(shown,
                            background < 1 || background >= kPaletteEntries ? 1 : background);
    std::memcpy(rgb, shown.data(), shown.size());
}

}  // extern "C"
