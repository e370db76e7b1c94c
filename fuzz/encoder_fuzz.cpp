// The whole encoder path on a small fuzzed picture with fuzzed settings, through to the
// Zarvel file it writes: every file either converts completely or fails loading with one
// of the reader's statuses, and only the named files are ever written.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/pictures/bitmap.h"
#include "fuzz/encoder_input.h"
#include "fuzz/scratch.h"
#include "zvpack/driver.h"
#include "zvpack/quantiser.h"
#include "zvpack/scaler.h"

namespace {

// Every stage's time grows with the pixels it handles, so both the declared picture and
// the picture a scale mode makes of it are bounded; wide and tall pictures of few pixels
// still reach beyond the tiles and the whole picture area.
constexpr std::int64_t kLargestArea = 1024;
constexpr std::int64_t kLargestScaledArea = 4096;

const char* const kDiagnosticNames[] = {"GAMMA.bmp", "BRIGHT.bmp", "GREY.bmp", "SCALE.bmp",
                                        "FILTER.bmp"};

bool small_enough(const EncoderInput& input) {
    if (input.bitmap_size < 26) return true;
    const std::int64_t width = read_le32(input.bitmap + 18);
    const std::int64_t height = read_le32(input.bitmap + 22);
    if (std::llabs(width) * std::llabs(height) > kLargestArea) return false;
    if (input.settings.scale == 0 || width < 1 || height == 0) return true;
    const TargetSize target = scale_target_size(
        static_cast<int>(width), static_cast<int>(std::llabs(height)), input.settings.scale);
    return static_cast<std::int64_t>(target.width) * target.height <= kLargestScaledArea;
}

bool is_diagnostic(const std::string& name) {
    return std::find(std::begin(kDiagnosticNames), std::end(kDiagnosticNames), name) !=
           std::end(kDiagnosticNames);
}

// Diagnostic bitmaps appear only with debug, and each is a bitmap the reader loads.
void check_diagnostics(const EncoderSettings& settings) {
    for (const std::string& name : scratch_entries()) {
        if (name == "in.bmp" || name == "out.zv") continue;
        if (!is_diagnostic(name)) contract_broken("a file nobody asked for was left behind");
        if (!settings.debug) contract_broken("a diagnostic bitmap without debug");
        int width = 0;
        int height = 0;
        ImageBuffer pixels;
        if (read_bitmap(name.c_str(), width, height, pixels) != 0 || width < 1 || height < 1) {
            contract_broken("a diagnostic bitmap that does not load");
        }
    }
}

void check_outcome(const EncoderInput& input, int status) {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size("out.zv", missing);
    if (status == 0) {
        if (missing) contract_broken("a converted file without its destination");
        if (size != 10240 && size != 40960 && size != 81920) {
            contract_broken("a Zarvel file of a length the encoder never writes");
        }
        return;
    }
    // The source exists and the destination's folder is writable, so only loading fails. Only
    // a bitmap's size is known here (small_enough); a picture of another kind may declare
    // more than the reader takes, which its own fuzz target checks.
    const bool other_kind =
        input.bitmap_size < 2 || input.bitmap[0] != 'B' || input.bitmap[1] != 'M';
    if (status != kPictureReadError && status != kPictureNotBitmap &&
        status != kPictureIncompatible && !(other_kind && status == kPictureOutOfMemory)) {
        contract_broken("a status a small picture cannot give");
    }
    if (!missing) contract_broken("a failed conversion wrote its destination");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_output();
    // The diagnostic bitmaps go to the current folder.
    if (chdir(scratch_directory().c_str()) != 0) contract_broken("cannot enter the scratch folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    EncoderInput input;
    if (!split_encoder_input(data, size, input) || !small_enough(input)) return -1;
    write_scratch_file("in.bmp", input.bitmap, input.bitmap_size);
    // One run for every input keeps the caches' pages at hand; the same input gives the same
    // dithering noise, so every finding reproduces.
    static EncoderRun* const run = new EncoderRun;
    run->noise = {};
    const int status = convert_file("in.bmp,out.zv", input.settings, *run);
    check_outcome(input, status);
    check_diagnostics(input.settings);
    clear_scratch_directory();
    return 0;
}
