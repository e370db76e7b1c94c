// The screen-file decoder on files of arbitrary bytes and lengths, through to the bitmap
// it writes: a valid length gives a bitmap of the size its tiles make, any other length
// the invalid-length status, and nothing but the bitmap is left behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "fuzz/scratch.h"
#include "zvunpack/decoder.h"

namespace {

constexpr std::size_t kFileTileBytes = 10240;

// The bitmap size worked out from the tile count: tiles two across, 160 lines a pair.
std::uintmax_t expected_bitmap_size(std::size_t tiles) {
    const std::uintmax_t width = tiles == 1 ? 240 : 480;
    const std::uintmax_t height = 160 * ((tiles + 1) / 2);
    return 118 + width / 2 * height;
}

std::string read_whole(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// With over_source the bitmap replaces the source, which a refused file must leave as it was.
void check_outcome(const std::uint8_t* data, std::size_t size, bool over_source, int status) {
    const bool valid = size > 0 && size % kFileTileBytes == 0;
    const std::string output = scratch_path(over_source ? "in.zv" : "out.bmp");
    std::vector<std::string> expected = {"in.zv"};
    if (valid && !over_source) expected.push_back("out.bmp");
    if (scratch_entries() != expected) contract_broken("other files than the bitmap were left");
    if (!valid) {
        if (status != kDecodeBadLength) contract_broken("an invalid length was not refused");
        if (read_whole(scratch_path("in.zv")) !=
            std::string(reinterpret_cast<const char*>(data), size)) {
            contract_broken("a refused source was changed");
        }
        return;
    }
    if (status != 0) contract_broken("a valid file was not decoded");
    if (std::filesystem::file_size(output) != expected_bitmap_size(size / kFileTileBytes)) {
        contract_broken("the bitmap has the wrong size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source = scratch_path("in.zv");
    write_scratch_file(source, data, size);
    PaletteTable palette = select_palette(size % kBuiltinPaletteCount);
    apply_background_colour(palette, 1 + static_cast<int>(size % 15));
    // Half the inputs name the source as the destination too.
    const bool over_source = size > 0 && (data[0] & 1) != 0;
    const std::string argument = source + "," + (over_source ? source : scratch_path("out.bmp"));
    WrittenFiles written;
    const int status = convert_screen_file(argument.c_str(), palette, written);
    check_outcome(data, size, over_source, status);
    clear_scratch_directory();
    return 0;
}
