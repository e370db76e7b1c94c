/*
 * Runs the command line: it parses the options once, then takes each file argument through
 * loading, tone changes, scaling, filtering, quantising and writing, in that order. A picture
 * arrives either decoded whole or streamed with tone and scaling already applied, and both kinds
 * then follow the same path, with the finished steps only announced. One EncoderRun serves all the
 * files, so the screen, the packing context and the noise state pass from one conversion to the
 * next. The console text is a chain: a stage opens by printing the OK of the stage before it, so a
 * failure lands on the line of the stage that failed.
 */
#include "zvpack/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "common/bitmap.h"
#include "common/ending_signals.h"
#include "common/output_file.h"
#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/paths.h"
#include "common/picture_reader.h"
#include "common/screen_image.h"
#include "common/standard_streams.h"
#include "common/version.h"
#include "zvpack/quantiser.h"
#include "zvpack/scaler.h"
#include "zvpack/streaming.h"
#include "zvpack/tone.h"

namespace {

// Results of convert_file for failures after loading; a loading failure returns the reader's own
// status instead.
constexpr int kOutOfMemory = -5;
constexpr int kDestinationFailed = -1;
constexpr char kThreadsVariable[] = "ZVPACK_THREADS";
constexpr char kBackspace = '\b';

const char kBanner[] =
    "zvpack: Windows bitmap to Zarvel converter\n"
    "zvpack " ZV_VERSION
    ", written by the Zarvel tools authors; free to use and share\n"
    "This program supports 2,4,8 and 24 bits per pixel uncompressed bitmaps\n";

// Ends at the prompt without a newline: zvpack_main waits for a character from standard input
// there, and the second part opens with the newline.
const char kUsageFirstPart[] =
    "Usage: zvpack [options] <file[,dest]> [file[,dest]...]\n"
    "Available options are:\n"
    "-palette <value>    - Select palette [0]\n"
    "                      0 - original\n"
    "                      1 - V9938\n"
    "                      2 - original/black and white\n"
    "                      3 - V9938/black and white\n"
    "-dither <mode>      - Select dither mode [3]\n"
    "                      0 - No dither\n"
    "                      1 - 1st pass\n"
    "                      2 - 2nd pass\n"
    "                      3 - Both passes\n"
    "-weight <1,2,3,4>   - Set F-S dithering error weights [7,5,3,1]\n"
    "-noise <level>      - Select dithering noise level [50]\n"
    "                      0 - Minimum   100 - Maximum\n"
    "-centre <mode>      - Select centring mode [0]\n"
    "                      0 - Do not centre image\n"
    "                      1 - Centre image to 240x160\n"
    "                      2 - Centre image to 480x320\n"
    "                      3 - Centre image to 480x640\n"
    "-- More --";

const char kUsageSecondPart[] =
    "\n"
    "-scale <mode>       - Select scaling mode [0]\n"
    "                      0 - Do not scale bitmap\n"
    "                      1 - Scale bitmap to 240x160\n"
    "                      2 - Scale bitmap to 480x320\n"
    "                      3 - Scale bitmap to 480x640\n"
    "-interpolate <mode> - Select interpolation mode used for scaling [1]\n"
    "                      0 - Do not use interpolation\n"
    "                      1 - Use linear interpolation\n"
    "-gamma <value>      - Select gamma adjustment [1.0]\n"
    "-brightness <value> - Select image brightness [50]\n"
    "                      0 - Darkest   100 - Brightest\n"
    "-grey               - Convert image to greyscale\n"
    "-filter <value>     - Select filter to apply to image data [0]\n"
    "                      0 - No filter\n"
    "                      1 - Smooth\n"
    "                      2 - Smooth +\n"
    "                      3 - Detail\n"
    "                      4 - Edge enhance\n"
    "                      5 - Edge enhance +\n"
    "                      6 - Find edges\n"
    "                      7 - Contour\n"
    "-debug              - Write pre-processing results to GAMMA.bmp,\n"
    "                      BRIGHT.bmp,GREY.bmp,SCALE.bmp and FILTER.bmp\n";

// Owns its buffers and is handed on by moving them. The stages replace pixels and alpha, and width
// and height must always describe the buffers held at that moment.
struct Picture {
    ImageBuffer pixels;
    int width = 0;
    int height = 0;
    // The size the scaling stage fits into its box: the file's, when it was decoded smaller.
    int full_width = 0;
    int full_height = 0;
    ImageBuffer alpha;  // one value a pixel, or none for a picture without transparency
    bool filtered_copy_fits = true;  // see StreamedPicture
};

// Takes the buffers out of decoded, which must not be used for pixels afterwards. A full size of 0
// means the picture was not reduced, so its own size stands in: 1000x750 with full size 0x0 gets
// 1000x750, while a reduced 1000x750 from a 4000x3000 file keeps 4000x3000.
Picture whole_picture(DecodedPicture& decoded) {
    return {std::move(decoded.pixels),
            decoded.width,
            decoded.height,
            decoded.full_width != 0 ? decoded.full_width : decoded.width,
            decoded.full_height != 0 ? decoded.full_height : decoded.height,
            std::move(decoded.alpha)};
}

// The streamed picture already has its final size, so the full size is simply the same one.
Picture streamed_picture(StreamedPicture& streamed) {
    return {std::move(streamed.pixels),
            streamed.width,
            streamed.height,
            streamed.width,
            streamed.height,
            std::move(streamed.alpha),
            streamed.filtered_copy_fits};
}

// Most of these texts end without a newline, and the flush makes them visible before the slow work
// they announce begins.
void print_flushed(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

const char* load_failure_reason(int status) {
    switch (status) {
        case kBitmapCannotOpen:
            return "Can't open file";
        case kBitmapReadError:
            return "Read error";
        case kBitmapNotBitmap:
            return "File is not Windows bitmap graphics file";
        case kBitmapIncompatible:
            return "Incompatible file type";
        case kBitmapOutOfMemory:
            return "Out of memory";
        default:
            return "Unkown error";
    }
}

// The library lookup goes first, because a status for a missing library has no text in
// load_failure_reason and would fall to its default.
void print_load_failure(int status) {
    const char* library = missing_picture_library(status);
    if (library != nullptr) {
        std::printf("FAILED: Can't load %s\n", library);
    } else {
        std::printf("FAILED: %s\n", load_failure_reason(status));
    }
    std::fflush(stdout);
}

// Does nothing without the debug setting. The names are fixed, so with several pictures in one run
// each stage writes under the same name again.
void write_diagnostic(const EncoderSettings& settings, const char* name, const Picture& picture) {
    if (!settings.debug) return;
    // A diagnostic bitmap that cannot be written is passed over in silence.
    (void)write_bitmap(name, 24, 0, picture.width, picture.width, picture.height,
                       picture.pixels.get(), nullptr);
}

// A streamed picture has been through the tone stages and scaling already; they still say
// so, in their order.
void run_tone_stages(const EncoderSettings& settings, Picture& picture, bool streamed) {
    // convert_file sets settings.power under this same test, effective_gamma differing from 1. The
    // two conditions must stay alike, or adjust_gamma would run without its power function.
    const float gamma = effective_gamma(settings.gamma);
    if (gamma != 1.0f) {
        print_flushed("OK\n Gamma-adjusting... ");
        // The rows of a streamed picture met the gamma on their way in; running it again here
        // would apply it twice.
        if (!streamed) {
            adjust_gamma(picture.pixels.get(), picture.width, picture.height, gamma,
                         settings.power);
        }
        write_diagnostic(settings, "GAMMA.bmp", picture);
    }
    // The sign picks the word to print, and 0 leaves the stage out altogether.
    const int offset = brightness_offset(settings.brightness);
    if (offset != 0) {
        std::printf("OK\n %s... ", offset > 0 ? "Brightening" : "Darkening");
        std::fflush(stdout);
        if (!streamed) {
            adjust_brightness(picture.pixels.get(), picture.width, picture.height, offset);
        }
        write_diagnostic(settings, "BRIGHT.bmp", picture);
    }
    if (settings.grey) {
        print_flushed("OK\n Converting to greyscale... ");
        if (!streamed) convert_to_greyscale(picture.pixels.get(), picture.width, picture.height);
        write_diagnostic(settings, "GREY.bmp", picture);
    }
}

// Scaling and filtering build a new buffer; the old one goes only once the new exists.
bool run_rebuilding_stages(const EncoderSettings& settings, Picture& picture, bool streamed) {
    // A streamed picture's width and height are already the scaled ones, so they are printed as
    // the target and no resampling follows.
    if (settings.scale != 0 && streamed) {
        std::printf("OK\n Scaling to %ux%u... ", static_cast<unsigned>(picture.width),
                    static_cast<unsigned>(picture.height));
        std::fflush(stdout);
    } else if (settings.scale != 0) {
        // The target comes from the size in the file, so a reduced decode does not change the
        // proportions through its own rounding. The scaler itself still reads the buffer at its
        // decoded width and height.
        const TargetSize target =
            scale_target_size(picture.full_width, picture.full_height, settings.scale);
        std::printf("OK\n Scaling to %ux%u... ", static_cast<unsigned>(target.width),
                    static_cast<unsigned>(target.height));
        std::fflush(stdout);
        ImageBuffer scaled = scale_image(picture.pixels.get(), picture.width, picture.height,
                                         target.width, target.height, settings.interpolate);
        // Returning here leaves picture as it was; the caller reports the failure as lack of
        // memory.
        if (scaled == nullptr) return false;
        ImageBuffer scaled_alpha;
        // Alpha goes through the same sizes and interpolation as the colours, so that each value
        // still belongs to its pixel. Without alpha, scaled_alpha stays null.
        if (picture.alpha != nullptr) {
            scaled_alpha = scale_alpha(picture.alpha.get(), picture.width, picture.height,
                                       target.width, target.height, settings.interpolate);
            if (scaled_alpha == nullptr) return false;
        }
        // Replaces the whole struct at once. The full size becomes the target size too, since from
        // here on the scaled picture is the only one.
        picture = {std::move(scaled), target.width,  target.height,
                   target.width,      target.height, std::move(scaled_alpha)};
        write_diagnostic(settings, "SCALE.bmp", picture);
    }
    if (settings.filter != 0) {
        print_flushed("OK\n Filtering... ");
        // Mode 0 means no filter, so mode 1 uses element 0 of the table and mode 7 element 6. The
        // filter applies to streamed pictures as well, and leaves alpha alone.
        ImageBuffer filtered = filter_image(picture.pixels.get(), picture.width, picture.height,
                                            builtin_filters[settings.filter - 1]);
        // A picture whose filtered_copy_fits is false fails here even when the filtered buffer was
        // obtained.
        if (filtered == nullptr || !picture.filtered_copy_fits) return false;
        picture.pixels = std::move(filtered);
        write_diagnostic(settings, "FILTER.bmp", picture);
    }
    return true;
}

// The tile count follows the extent of the placed picture, so centring never cuts it off.
int tiles_for_placed_picture(const EncoderSettings& settings, int width, int packed_height,
                             int picture_height) {
    // The margins follow from the picture's height, while the lower edge counts the packed height.
    // With a left margin of 40 and a width of 160, the tiles must reach column 200.
    const Placement placement = compute_placement(settings.centre, width, picture_height);
    return screen_tile_count(placement.left_margin + width, placement.top_margin + packed_height);
}

// A picture scaled into a box may be decoded smaller, down to twice the box on each side: a
// smaller JPEG decode then does part of the reduction, and the scaler still reduces by half
// or more. Without scaling it is decoded whole.
DecodeReduction decode_reduction(const EncoderSettings& settings) {
    if (settings.scale == 0) return {};
    const TargetSize box = scale_box_size(settings.scale);
    // For a box of 240x160 the decoder may go down to 480x320, but no further.
    return {2 * box.width, 2 * box.height};
}

// The leading newline ends the progress line. Success needs both the write and the commit; the
// reason for a refused opening goes to stderr, while FAILED stays in the stdout chain.
int write_destination(const std::string& destination, const ScreenImage& screen_image, int tiles) {
    std::printf("\n Opening %s... ", destination.c_str());
    std::fflush(stdout);
    OutputRefusal refusal;
    OutputHandle output = open_output_file(destination, &refusal);
    if (output == nullptr) {
        print_flushed("FAILED\n");
        std::fprintf(stderr, "zvpack: %s\n", describe_refusal(destination, refusal).c_str());
        return kDestinationFailed;
    }
    print_flushed("OK\n Writing data... ");
    const bool written = write_screen_file(output->stream, screen_image, tiles);
    // The order matters: a failed write skips the commit, and output is then destroyed uncommitted
    // on return. The commit takes over the handle, so output is not to be used after it.
    if (!written || !commit_output_file(std::move(output))) {
        print_flushed("FAILED\n");
        return kDestinationFailed;
    }
    print_flushed("OK\n");
    return 0;
}

// ZVPACK_THREADS=n packs each picture with at most n threads, for runs of many zvpack
// processes side by side; anything but a positive number leaves the choice to zvpack.
void limit_workers_from_environment(PackingContext& context) {
    const char* text = std::getenv(kThreadsVariable);
    if (text != nullptr) set_packing_threads(context, {std::max(parse_decimal(text), 0), 0});
}

// Overwrites the last four characters, which is exactly the width of the number and its percent
// sign. For 50 lines of 160 the integer division 5000 / 160 gives 31, printed as " 31%". The
// height must not be 0.
void print_progress(void*, int lines_done, int height) {
    const unsigned percent = static_cast<unsigned>(lines_done * 100 / height);
    std::printf("%c%c%c%c%3u%%", kBackspace, kBackspace, kBackspace, kBackspace, percent);
    std::fflush(stdout);
}

// The progress line, from its opening to 100%.
int quantise_with_progress(const EncoderSettings& settings, const Picture& picture,
                           EncoderRun& run) {
    // The text ends in a field of four characters, "  0%", which the first call of print_progress
    // backs over.
    std::printf("OK\n Converting bitmap data...   0%%");
    std::fflush(stdout);
    PackingSettings packing;
    // A palette read from a file takes precedence over the palette number.
    packing.palette = settings.loaded_palette != nullptr
                          ? settings.loaded_palette
                          : &select_palette(static_cast<int>(settings.palette));
    packing.dither = settings.dither;
    packing.weights = settings.weights;
    packing.noise = settings.noise;
    packing.centre = settings.centre;
    // Only borrowed: picture must keep its alpha until quantise_picture returns. Null stands for a
    // picture without transparency.
    packing.alpha = picture.alpha.get();
    // run.noise is the generator's state, apart from the level in packing.noise. It carries over
    // between pictures, so the draws for one picture can depend on those converted before it.
    const int packed_height =
        quantise_picture(*run.context, picture.pixels.get(), picture.width, picture.height, packing,
                         run.noise, run.screen, {print_progress, nullptr});
    std::printf("%c%c%c%c100%%", kBackspace, kBackspace, kBackspace, kBackspace);
    return packed_height;
}

}  // namespace

// Takes settings by value, because it stores the power function in them; the caller's copy stays
// unchanged for the next file.
int convert_file(const char* argument, EncoderSettings settings, EncoderRun& run) {
    const FileArgument names = split_file_argument(argument, ".zv");
    std::printf("Converting %s to %s...\n", names.source.c_str(), names.destination.c_str());
    print_flushed(" Loading bitmap file... ");
    // Before the picture is read: streamed rows pass through the gamma table as they come.
    MathsLibrary maths;
    // Declared outside this block so that maths lives until the conversion ends, as settings.power
    // is used long after the block.
    if (effective_gamma(settings.gamma) != 1.0f) {
        if (!open_maths_library(maths)) {
            print_load_failure(kBitmapNoMathsLibrary);
            return kBitmapNoMathsLibrary;
        }
        settings.power = maths.pow;
    }

    // The colours come laid over black, the alpha values beside them. The stage bitmaps of
    // -debug show the whole picture, so it is read whole then.
    DecodedPicture decoded;
    StreamedPicture streamed;
    // read_streamed_picture gets both results to fill, as it may deliver the picture either way;
    // the pixels of streamed then tell which one it was.
    const int status = settings.debug
                           ? read_picture(names.source.c_str(), decoded, decode_reduction(settings))
                           : read_streamed_picture(names.source.c_str(), settings,
                                                   decode_reduction(settings), streamed, decoded);
    // Has to be read before streamed_picture moves the pixels away, after which the test would
    // find null.
    const bool was_streamed = streamed.pixels != nullptr;
    Picture picture = was_streamed ? streamed_picture(streamed) : whole_picture(decoded);
    if (status != 0) {
        print_load_failure(status);
        return status;
    }
    run_tone_stages(settings, picture, was_streamed);
    // A missing packing context is reported like a failed allocation, and only after the stages
    // have run. Past this point run.context can be dereferenced.
    if (!run_rebuilding_stages(settings, picture, was_streamed) || run.context == nullptr) {
        print_flushed("FAILED: Out of memory\n");
        return kOutOfMemory;
    }
    const int packed_height = quantise_with_progress(settings, picture, run);
    const int tiles =
        tiles_for_placed_picture(settings, picture.width, packed_height, picture.height);
    // The packed result is in run.screen and the tile count is known, so the pixels can go before
    // the file is written.
    picture.pixels.reset();
    return write_destination(names.destination, run.screen, tiles);
}

int zvpack_main(int argc, const char* const* argv) {
    ensure_standard_descriptors();
    prepare_ending_signals();
    print_flushed(kBanner);
    ParsedCommandLine parsed = parse_command_line(argc, argv);
    // An unusable command line and one without files both end in the usage text and status 1.
    if (!parsed.usable || parsed.file_count == 0) {
        print_flushed(kUsageFirstPart);
        (void)std::getchar();
        print_flushed(kUsageSecondPart);
        return 1;
    }
    // Lives in this function because the settings, and every copy handed to convert_file, hold
    // only a pointer to it.
    PaletteTable loaded_palette;
    if (parsed.settings.palette_file != nullptr) {
        const PaletteFileError error =
            read_palette_file(parsed.settings.palette_file, loaded_palette);
        // Unlike a picture that fails, a bad palette file ends the run before any conversion,
        // since it would affect all of them.
        if (error.problem != nullptr) {
            print_flushed(
                (describe_palette_error(parsed.settings.palette_file, error) + "\n").c_str());
            return 1;
        }
        parsed.settings.loaded_palette = &loaded_palette;
    }
    // On the heap: the screen alone is 80 KB.
    const std::unique_ptr<EncoderRun> run(new (std::nothrow) EncoderRun);
    // Both the run and its context can be null. A null run is dealt with in the loop below, a null
    // context in convert_file.
    if (run != nullptr && run->context != nullptr) limit_workers_from_environment(*run->context);
    // Walks the arguments a second time, now for the files alone. An option's value is skipped
    // with it, so it is not taken for a file: in "-dither 2 a.bmp", i goes from 1 to 2, then to 3,
    // and a.bmp is converted.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            if (option_takes_value(argv[i])) ++i;
            continue;
        }
        // A file's failure is reported on its own line and does not stop the run.
        if (run == nullptr) {
            print_flushed("Out of memory\n");
            return 0;
        }
        (void)convert_file(argv[i], parsed.settings, *run);
    }
    // The status does not reflect what convert_file returned; 1 is kept for the usage text and a
    // bad palette file.
    return 0;
}
