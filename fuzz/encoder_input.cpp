/*
 * Cuts a fuzz input into picture bytes and encoder settings, and builds the settings bytes that
 * the seed writer appends to a bitmap. The trailer is taken from the end, so all that stands
 * before it is the bitmap, which is pointed to and not copied: the input must outlive the
 * EncoderInput. Both directions walk the same fields in the same order, so a field added to one
 * belongs in the other and in kSettingsTrailerBytes too.
 */
#include "fuzz/encoder_input.h"

#include <cmath>
#include <cstring>

namespace {

// Moves the caller's pointer on by four, so successive calls read successive fields. Bytes are
// widened before the shift, as 128 or more shifted by 24 would overflow an int.
std::uint32_t take_u32(const std::uint8_t*& bytes) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    bytes += 4;
    return value;
}

int take_int(const std::uint8_t*& bytes) {
    return static_cast<int>(take_u32(bytes));
}

float take_float(const std::uint8_t*& bytes) {
    const std::uint32_t bits = take_u32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void put_u32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>(value >> shift);
}

void put_float(std::string& bytes, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(bytes, bits);
}

}  // namespace

bool split_encoder_input(const std::uint8_t* data, std::size_t size, EncoderInput& input) {
    // An input of exactly 53 bytes passes and leaves a bitmap of no bytes.
    if (size < kSettingsTrailerBytes) return false;
    input.bitmap = data;
    input.bitmap_size = size - kSettingsTrailerBytes;
    const std::uint8_t* field = data + input.bitmap_size;
    EncoderSettings& settings = input.settings;
    settings.palette = take_u32(field);
    settings.dither = take_int(field);
    for (int& weight : settings.weights)
        weight = take_int(field);
    settings.noise = take_int(field);
    settings.centre = take_int(field);
    settings.scale = take_int(field);
    settings.interpolate = take_int(field);
    settings.gamma = take_float(field);
    settings.brightness = take_int(field);
    settings.filter = take_u32(field);
    settings.grey = (*field & 1) != 0;
    settings.debug = (*field & 2) != 0;
    // The command line reads decimal numbers only: infinities (1e39) but never NaN.
    if (std::isnan(settings.gamma)) settings.gamma = 1.0f;
    // Values out of range become 0 instead of refusing the input: palette 4 runs as palette 0.
    if (settings.palette > 3) settings.palette = 0;
    if (settings.filter > 7) settings.filter = 0;
    return true;
}

std::string settings_trailer(const EncoderSettings& settings) {
    std::string bytes;
    put_u32(bytes, settings.palette);
    put_u32(bytes, static_cast<std::uint32_t>(settings.dither));
    for (const int weight : settings.weights)
        put_u32(bytes, static_cast<std::uint32_t>(weight));
    for (const int value : {settings.noise, settings.centre, settings.scale, settings.interpolate})
        put_u32(bytes, static_cast<std::uint32_t>(value));
    put_float(bytes, settings.gamma);
    put_u32(bytes, static_cast<std::uint32_t>(settings.brightness));
    put_u32(bytes, settings.filter);
    bytes += static_cast<char>((settings.grey ? 1 : 0) | (settings.debug ? 2 : 0));
    return bytes;
}
