#include "zvpack/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "common/pictures/picture_reader.h"
#include "common/platform/ending_signals.h"
#include "common/platform/output_file.h"
#include "common/platform/paths.h"
#include "common/platform/standard_streams.h"
#include "common/screen_image.h"
#include "zvpack/command_line.h"
#include "zvpack/pipeline.h"
#include "zvpack/streaming.h"

namespace {

constexpr int kOutOfMemory = -5;
constexpr int kDestinationFailed = -1;
constexpr char kThreadsVariable[] = "ZVPACK_THREADS";
constexpr char kBackspace = '\b';

PipelinePicture whole_picture(DecodedPicture& decoded) {
    PipelinePicture picture;
    picture.pixels = std::move(decoded.pixels);
    picture.alpha = std::move(decoded.alpha);
    picture.width = decoded.width;
    picture.height = decoded.height;
    picture.full_width = decoded.full_width;
    picture.full_height = decoded.full_height;
    return picture;
}

void print_flushed(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

const char* load_failure_reason(int status) {
    switch (status) {
        case kPictureCannotOpen:
            return "Can't open file";
        case kPictureReadError:
            return "Read error";
        case kPictureNotBitmap:
            return "File is not Windows bitmap graphics file";
        case kPictureIncompatible:
            return "Incompatible file type";
        case kPictureOutOfMemory:
            return "Out of memory";
        default:
            return "Unkown error";
    }
}

void print_load_failure(int status) {
    std::printf("FAILED: %s\n", load_failure_reason(status));
    std::fflush(stdout);
}

// The console's lines and the -debug bitmaps, as the stages come.
struct ConsoleStages {
    const EncoderSettings* settings;
};

void print_stage(void* user, PipelineStage stage, int width, int height) {
    const EncoderSettings& settings = *static_cast<ConsoleStages*>(user)->settings;
    switch (stage) {
        case PipelineStage::gamma:
            print_flushed("OK\n Gamma-adjusting... ");
            return;
        case PipelineStage::brightness:
            std::printf("OK\n %s... ",
                        brightness_offset(settings.brightness) > 0 ? "Brightening" : "Darkening");
            break;
        case PipelineStage::grey:
            print_flushed("OK\n Converting to greyscale... ");
            return;
        case PipelineStage::scale:
            std::printf("OK\n Scaling to %ux%u... ", static_cast<unsigned>(width),
                        static_cast<unsigned>(height));
            break;
        case PipelineStage::filter:
            print_flushed("OK\n Filtering... ");
            return;
        case PipelineStage::quantise:
            // -quiet leaves the percentages out: the line then ends with OK, as the others do.
            std::fputs(settings.quiet ? "OK\n Converting bitmap data... "
                                      : "OK\n Converting bitmap data...   0%",
                       stdout);
            break;
        case PipelineStage::refine:
            if (settings.quiet) {
                std::fputs("OK\n Refining... ", stdout);
            } else {
                std::printf("%c%c%c%c100%%\n Refining...   0%%", kBackspace, kBackspace, kBackspace,
                            kBackspace);
            }
            break;
    }
    std::fflush(stdout);
}

const char* diagnostic_name(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::gamma:
            return "GAMMA.bmp";
        case PipelineStage::brightness:
            return "BRIGHT.bmp";
        case PipelineStage::grey:
            return "GREY.bmp";
        case PipelineStage::scale:
            return "SCALE.bmp";
        case PipelineStage::filter:
            return "FILTER.bmp";
        case PipelineStage::quantise:
        case PipelineStage::refine:
            break;
    }
    return nullptr;
}

void write_diagnostic(void* user, PipelineStage stage, const PipelinePicture& picture) {
    const char* name = diagnostic_name(stage);
    if (!static_cast<ConsoleStages*>(user)->settings->debug || name == nullptr) return;
    // A diagnostic bitmap that cannot be written is passed over in silence.
    (void)write_bitmap(name, 24, 0, picture.width, picture.width, picture.height,
                       picture.pixels.get(), nullptr);
}

// A picture scaled into a box may be decoded smaller, down to twice the box on each side: a
// smaller JPEG decode then does part of the reduction, and the scaler still reduces by half
// or more. Without scaling it is decoded whole.
DecodeReduction decode_reduction(const EncoderSettings& settings) {
    if (settings.scale == 0) return {};
    const TargetSize box = scale_box_size(settings.scale);
    return {2 * box.width, 2 * box.height};
}

// zvpack writes 1, 4 or 8 tiles, and a Zarvel file has no header: its length is all that
// tells it from another file.
bool written_by_zvpack(std::FILE*, std::int64_t length) {
    return length == kTileBytes || length == 4 * kTileBytes || length == kScreenTiles * kTileBytes;
}

OutputHandle open_destination(const FileArgument& names, bool derived, const EncoderRun& run) {
    OutputRefusal refusal;
    OutputHandle output;
    if (!derived ||
        derived_destination_free(names.destination, run.written, written_by_zvpack, refusal)) {
        output = open_output_file(name_to_open(names.destination, run.streams.output), &refusal);
    }
    if (output == nullptr) {
        print_flushed("FAILED\n");
        std::fprintf(stderr, "zvpack: %s\n",
                     describe_refusal(names.destination, refusal, "zvpack").c_str());
    }
    return output;
}

int write_destination(const FileArgument& names, bool derived, EncoderRun& run, int tiles) {
    std::printf("\n Opening %s... ", names.destination.c_str());
    std::fflush(stdout);
    OutputHandle output = open_destination(names, derived, run);
    if (output == nullptr) return kDestinationFailed;
    print_flushed("OK\n Writing data... ");
    const bool written = write_screen_file(output->stream, run.screen, tiles);
    if (!written || !commit_output_file(std::move(output))) {
        print_flushed("FAILED\n");
        return kDestinationFailed;
    }
    print_flushed("OK\n");
    remember_written(run.written, name_to_open(names.destination, run.streams.output),
                     names.source);
    return 0;
}

// ZVPACK_THREADS=n packs each picture with at most n threads, for runs of many zvpack
// processes side by side; anything but a positive number leaves the choice to zvpack.
int threads_from_environment() {
    const char* text = std::getenv(kThreadsVariable);
    return text != nullptr ? std::max(parse_decimal(text), 0) : 0;
}

void print_progress(void*, int lines_done, int height) {
    const unsigned percent = static_cast<unsigned>(lines_done * 100 / height);
    std::printf("%c%c%c%c%3u%%", kBackspace, kBackspace, kBackspace, kBackspace, percent);
    std::fflush(stdout);
}

// The last pass's 100% comes with the end of the line.
void print_refine_progress(void*, int passes_done, int passes) {
    if (passes_done < passes) print_progress(nullptr, passes_done, passes);
}

// The picture through the stages before quantisation, then, with the progress line from
// its opening to 100% (and -refine's after it), packed into the run's screen. The tiles of the
// screen, or kOutOfMemory.
int convert_picture(const EncoderSettings& settings, PipelinePicture& picture, EncoderRun& run) {
    ConsoleStages console{&settings};
    const PipelineHooks hooks{&console,         print_stage,
                              write_diagnostic, settings.quiet ? nullptr : print_progress,
                              nullptr,          settings.quiet ? nullptr : print_refine_progress};
    PipelineTools tools{run.context.get(), run.noise, run.screen};
    int tiles = 0;
    if (run_pipeline(picture, settings, tools, hooks, &tiles) != PipelineStatus::done) {
        print_flushed("FAILED: Out of memory\n");
        return kOutOfMemory;
    }
    if (settings.quiet) {
        std::fputs("OK", stdout);
    } else {
        std::printf("%c%c%c%c100%%", kBackspace, kBackspace, kBackspace, kBackspace);
    }
    return tiles;
}

}  // namespace

int convert_file(const char* argument, const EncoderSettings& settings, EncoderRun& run) {
    const FileArgument names = split_file_argument(argument, ".zv");
    std::printf("Converting %s to %s...\n", names.source.c_str(), names.destination.c_str());
    print_flushed(" Loading bitmap file... ");
    const char* source = name_to_open(names.source, run.streams.input).c_str();
    if (is_device_source(source)) {
        print_load_failure(kPictureCannotOpen);
        std::fprintf(stderr, "zvpack: cannot read %s: it is a device\n", names.source.c_str());
        return kPictureCannotOpen;
    }
    // The colours come as the file gives them, the alpha values beside them. The stage bitmaps of
    // -debug show the whole picture, so it is read whole then.
    DecodedPicture decoded;
    PipelinePicture streamed;
    const int status = settings.debug
                           ? read_picture(source, decoded, decode_reduction(settings))
                           : read_streamed_picture(source, settings, decode_reduction(settings),
                                                   streamed, decoded);
    if (status != 0) {
        print_load_failure(status);
        return status;
    }
    PipelinePicture picture =
        streamed.pixels != nullptr ? std::move(streamed) : whole_picture(decoded);
    const std::string cut_hint = cut_picture_hint(
        settings, names.source, picture.full_width != 0 ? picture.full_width : picture.width,
        picture.full_height != 0 ? picture.full_height : picture.height);
    const int tiles = convert_picture(settings, picture, run);
    if (tiles == kOutOfMemory) return kOutOfMemory;
    picture.pixels.reset();
    const bool derived =
        std::strchr(argument, ',') == nullptr && names.destination != kStandardStreamName;
    const int written = write_destination(names, derived, run, tiles);
    print_picture_hint(settings, cut_hint);
    return written;
}

int zvpack_main(int argc, const char* const* argv) {
    ensure_standard_descriptors();
    prepare_ending_signals();
    ParsedCommandLine parsed = parse_command_line(argc, argv);
    StandardStreamNames streams =
        prepare_standard_streams(writes_standard_output(argc, argv, option_takes_value));
    const int early_status = answer_command_line(parsed);
    if (early_status >= 0) return early_status;
    PaletteTable loaded_palette;
    if (parsed.settings.palette_file != nullptr) {
        const PaletteFileError error =
            read_palette_file(parsed.settings.palette_file, loaded_palette);
        if (error.problem != nullptr) {
            print_flushed(
                (describe_palette_error(parsed.settings.palette_file, error) + "\n").c_str());
            return 1;
        }
        parsed.settings.palette_table = loaded_palette;
    }
    // On the heap: the screen alone is 80 KB.
    const std::unique_ptr<EncoderRun> run(new (std::nothrow) EncoderRun);
    if (run != nullptr) run->streams = std::move(streams);
    parsed.settings.threads = threads_from_environment();
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        if (!is_file_argument(argv[i])) {
            if (option_takes_value(argv[i])) ++i;
            continue;
        }
        // A file's failure is reported on its own line and does not stop the run.
        if (run == nullptr) {
            print_flushed("Out of memory\n");
            return 0;
        }
        if (convert_file(argv[i], parsed.settings, *run) != 0) ++failed;
    }
    print_run_end(parsed, failed);
    return 0;
}
