#include "zvpack/driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/palette_file.h"
#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "common/pictures/picture_reader.h"
#include "common/platform/ending_signals.h"
#include "common/platform/output_file.h"
#include "common/platform/paths.h"
#include "common/platform/standard_streams.h"
#include "common/screen_image.h"
#include "zvpack/batch.h"
#include "zvpack/command_line.h"
#include "zvpack/console.h"
#include "zvpack/machine.h"
#include "zvpack/pipeline.h"
#include "zvpack/streaming.h"

namespace {

constexpr int kOutOfMemory = -5;
constexpr int kDestinationFailed = -1;
constexpr char kThreadsVariable[] = "ZVPACK_THREADS";
// Set, a run that converts several files at once says on standard error how many were in
// work together at most (for the tests, which cannot see it otherwise).
constexpr char kShowFilesInWorkVariable[] = "ZVPACK_SHOW_FILES_IN_WORK";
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

void print_load_failure(Console& console, int status) {
    console_printf(console, "FAILED: %s\n", load_failure_reason(status));
}

// The console's lines and the -debug bitmaps, as the stages come.
struct ConsoleStages {
    const EncoderSettings* settings;
    Console* console;
};

void print_stage(void* user, PipelineStage stage, int width, int height) {
    const ConsoleStages& stages = *static_cast<ConsoleStages*>(user);
    const EncoderSettings& settings = *stages.settings;
    Console& console = *stages.console;
    switch (stage) {
        case PipelineStage::gamma:
            console_print(console, "OK\n Gamma-adjusting... ");
            return;
        case PipelineStage::brightness:
            console_printf(
                console, "OK\n %s... ",
                brightness_offset(settings.brightness) > 0 ? "Brightening" : "Darkening");
            return;
        case PipelineStage::grey:
            console_print(console, "OK\n Converting to greyscale... ");
            return;
        case PipelineStage::scale:
            console_printf(console, "OK\n Scaling to %ux%u... ", static_cast<unsigned>(width),
                           static_cast<unsigned>(height));
            return;
        case PipelineStage::filter:
            console_print(console, "OK\n Filtering... ");
            return;
        case PipelineStage::quantise:
            // -quiet leaves the percentages out: the line then ends with OK, as the others do.
            console_print(console, settings.quiet ? "OK\n Converting bitmap data... "
                                                  : "OK\n Converting bitmap data...   0%");
            return;
        case PipelineStage::refine:
            if (settings.quiet) {
                console_print(console, "OK\n Refining... ");
            } else {
                console_printf(console, "%c%c%c%c100%%\n Refining...   0%%", kBackspace, kBackspace,
                               kBackspace, kBackspace);
            }
            return;
    }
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
    // For a box of 240x160 the decoder may go down to 480x320, but no further.
    return {2 * box.width, 2 * box.height};
}

// zvpack writes 1, 4 or 8 tiles, and a Zarvel file has no header: its length is all that
// tells it from another file.
bool written_by_zvpack(std::FILE*, std::int64_t length) {
    return length == kTileBytes || length == 4 * kTileBytes || length == kScreenTiles * kTileBytes;
}

OutputHandle open_destination(const FileArgument& names, bool derived, const EncoderRun& run,
                              Console& console, OutputHandle& written_ahead) {
    OutputRefusal refusal;
    OutputHandle output;
    if (!derived ||
        derived_destination_free(names.destination, run.written, written_by_zvpack, refusal)) {
        output = open_output_file(name_to_open(names.destination, run.streams.output), &refusal,
                                  TemporaryKind::unnamed_where_possible, &written_ahead);
    }
    if (output == nullptr) {
        console_print(console, "FAILED\n");
        console_error(
            console,
            ("zvpack: " + describe_refusal(names.destination, refusal, "zvpack") + "\n").c_str());
    }
    return output;
}

// With an output written ahead (kept), the destination's checks are made and the output
// named as without it; kept then holds what the commit leaves to be dropped later.
int write_destination(const FileArgument& names, bool derived, EncoderRun& run,
                      const ScreenImage& screen, int tiles, Console& console, OutputHandle& kept) {
    console_printf(console, "\n Opening %s... ", names.destination.c_str());
    OutputHandle output = open_destination(names, derived, run, console, kept);
    if (output == nullptr) return kDestinationFailed;
    console_print(console, "OK\n Writing data... ");
    const bool written = output->written_ahead || write_screen_file(output->stream, screen, tiles);
    const bool committed = written && commit_output(*output);
    if (output->written_ahead) kept = std::move(output);
    if (!committed) {
        console_print(console, "FAILED\n");
        return kDestinationFailed;
    }
    console_print(console, "OK\n");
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

void print_progress(void* user, int lines_done, int height) {
    const unsigned percent = static_cast<unsigned>(lines_done * 100 / height);
    console_printf(*static_cast<ConsoleStages*>(user)->console, "%c%c%c%c%3u%%", kBackspace,
                   kBackspace, kBackspace, kBackspace, percent);
}

// The last pass's 100% comes with the end of the line.
void print_refine_progress(void* user, int passes_done, int passes) {
    if (passes_done < passes) print_progress(user, passes_done, passes);
}

PipelineHooks console_hooks(ConsoleStages& console) {
    const bool quiet = console.settings->quiet;
    return {&console,         print_stage,
            write_diagnostic, quiet ? nullptr : print_progress,
            nullptr,          quiet ? nullptr : print_refine_progress};
}

// One file from its loading to its commit; status stays 0 while the file goes on.
struct FileConversion {
    FileArgument names;
    bool derived = false;
    int status = 0;
    PipelinePicture picture;
    std::string cut_hint;
    int tiles = 0;
    // In a batch, running out of memory is shown only once the batch gives the file up.
    bool out_of_memory_held = false;
};

bool ran_out_of_memory(const FileConversion& file) {
    return file.status == kOutOfMemory || file.status == kPictureOutOfMemory;
}

void print_out_of_memory(Console& console, const FileConversion& file) {
    if (!file.out_of_memory_held) console_print(console, "FAILED: Out of memory\n");
}

int read_source(const char* source, const EncoderSettings& settings, PipelinePicture& picture) {
    // The colours come as the file gives them, the alpha values beside them. The stage bitmaps of
    // -debug show the whole picture, so it is read whole then.
    DecodedPicture decoded;
    PipelinePicture streamed;
    const int status = settings.debug
                           ? read_picture(source, decoded, decode_reduction(settings))
                           : read_streamed_picture(source, settings, decode_reduction(settings),
                                                   streamed, decoded);
    if (status == 0)
        picture = streamed.pixels != nullptr ? std::move(streamed) : whole_picture(decoded);
    return status;
}

// The file's lines up to its packing, and the picture through the stages before it.
void load_file(const char* argument, const EncoderSettings& settings,
               const StandardStreamNames& streams, Console& console, FileConversion& file) {
    file.names = split_file_argument(argument, ".zv");
    file.derived =
        std::strchr(argument, ',') == nullptr && file.names.destination != kStandardStreamName;
    console_printf(console, "Converting %s to %s...\n", file.names.source.c_str(),
                   file.names.destination.c_str());
    console_print(console, " Loading bitmap file... ");
    const char* source = name_to_open(file.names.source, streams.input).c_str();
    if (is_device_source(source)) {
        print_load_failure(console, kPictureCannotOpen);
        console_error(console,
                      ("zvpack: cannot read " + file.names.source + ": it is a device\n").c_str());
        file.status = kPictureCannotOpen;
        return;
    }
    file.status = read_source(source, settings, file.picture);
    if (ran_out_of_memory(file)) {
        print_out_of_memory(console, file);
        return;
    }
    if (file.status != 0) {
        print_load_failure(console, file.status);
        return;
    }
    PipelinePicture& picture = file.picture;
    file.cut_hint = cut_picture_hint(
        settings, file.names.source, picture.full_width != 0 ? picture.full_width : picture.width,
        picture.full_height != 0 ? picture.full_height : picture.height);
    ConsoleStages stages{&settings, &console};
    if (prepare_picture(picture, settings, console_hooks(stages)) != PipelineStatus::done) {
        print_out_of_memory(console, file);
        file.status = kOutOfMemory;
    }
}

// With the progress line from its opening to 100% (and -refine's after it), the prepared
// picture packed into the screen; the picture then goes, unless a batch may pack it again.
void pack_file(const EncoderSettings& settings, PipelineTools& tools, Console& console,
               FileConversion& file) {
    if (file.status != 0) return;
    ConsoleStages stages{&settings, &console};
    if (pack_prepared_picture(file.picture, settings, tools, console_hooks(stages), &file.tiles) !=
        PipelineStatus::done) {
        print_out_of_memory(console, file);
        file.status = kOutOfMemory;
        if (file.out_of_memory_held) return;
    } else if (settings.quiet) {
        console_print(console, "OK");
    } else {
        console_printf(console, "%c%c%c%c100%%", kBackspace, kBackspace, kBackspace, kBackspace);
    }
    file.picture = {};
}

// 0 when the Zarvel file was written completely.
int commit_file(const EncoderSettings& settings, EncoderRun& run, const ScreenImage& screen,
                Console& console, FileConversion& file, OutputHandle& kept) {
    if (file.status != 0) return file.status;
    const int written =
        write_destination(file.names, file.derived, run, screen, file.tiles, console, kept);
    print_picture_hint(settings, file.cut_hint);
    return written;
}

// A file of a batch, held from its loading to its release.
struct BatchFile {
    const char* argument = nullptr;
    Console console;
    std::size_t step_begins = 0;  // the console's mark where the step in work began
    bool prepared = false;
    FileConversion conversion;
    std::unique_ptr<ScreenImage> screen;  // until its bytes are written
    OutputHandle output;                  // written ahead; after the commit, what it left
};

struct BatchRun {
    const EncoderSettings& settings;
    EncoderRun& run;
    BatchFile* files;
    int failed = 0;
    int outputs_ahead_allowed = 0;
    std::atomic<int> outputs_ahead{0};  // files whose output is held
};

// The packed file's bytes written into its output ahead of its turn, by the worker that
// packed it; the screen then goes. Where that cannot be, they are written at the commit.
void write_output_ahead(BatchRun& batch, BatchFile& file) {
    if (batch.outputs_ahead.fetch_add(1) >= batch.outputs_ahead_allowed) {
        --batch.outputs_ahead;
        return;
    }
    OutputHandle output = open_output_ahead(
        name_to_open(file.conversion.names.destination, batch.run.streams.output));
    if (output == nullptr ||
        !write_screen_file(output->stream, *file.screen, file.conversion.tiles) ||
        !finish_output_ahead(*output)) {
        --batch.outputs_ahead;
        return;
    }
    file.output = std::move(output);
    file.screen.reset();
}

std::uint64_t prepare_batch_file(void* user, int index, bool* out_of_memory) {
    BatchRun& batch = *static_cast<BatchRun*>(user);
    BatchFile& file = batch.files[index];
    file.step_begins = console_mark(file.console);
    file.conversion.out_of_memory_held = true;
    load_file(file.argument, batch.settings, batch.run.streams, file.console, file.conversion);
    *out_of_memory = ran_out_of_memory(file.conversion);
    if (file.conversion.status != 0) return 0;
    file.prepared = true;
    return prepared_noise_draws(batch.settings, file.conversion.picture);
}

bool pack_batch_file(void* user, int index, PackingContext* context, std::uint64_t draws_before,
                     int threads) {
    BatchRun& batch = *static_cast<BatchRun*>(user);
    BatchFile& file = batch.files[index];
    if (file.conversion.status != 0) return false;
    file.step_begins = console_mark(file.console);
    EncoderSettings settings = batch.settings;
    settings.threads = settings.threads > 0 ? std::min(settings.threads, threads) : threads;
    NoiseState noise = advance_noise(batch.run.noise, draws_before);
    file.screen.reset(new (std::nothrow) ScreenImage);
    if (file.screen == nullptr) {
        file.conversion.status = kOutOfMemory;
        return true;
    }
    PipelineTools tools{context, noise, *file.screen};
    pack_file(settings, tools, file.console, file.conversion);
    if (file.conversion.status == 0) write_output_ahead(batch, file);
    return ran_out_of_memory(file.conversion);
}

// A step tried again starts from where it began, its text and memory gone; a packing tried
// again keeps the prepared picture, as its draws are counted already. A file given up fails
// as it fails alone.
void batch_file_out_of_memory(void* user, int index, bool retry) {
    BatchFile& file = static_cast<BatchRun*>(user)->files[index];
    file.screen.reset();
    if (!retry) {
        console_print(file.console, "FAILED: Out of memory\n");
        file.conversion.picture = {};
        return;
    }
    console_take_back(file.console, file.step_begins);
    if (file.prepared) {
        file.conversion.status = 0;
    } else {
        file.conversion = {};
    }
}

void begin_batch_turn(void* user, int index) {
    make_console_live(static_cast<BatchRun*>(user)->files[index].console);
}

void commit_batch_file(void* user, int index) {
    BatchRun& batch = *static_cast<BatchRun*>(user);
    BatchFile& file = batch.files[index];
    // A file that failed before packing has no screen, and commit_file reads the screen only
    // of a packed file.
    const ScreenImage& screen = file.screen != nullptr ? *file.screen : batch.run.screen;
    if (commit_file(batch.settings, batch.run, screen, file.console, file.conversion,
                    file.output) != 0) {
        ++batch.failed;
    }
    file.screen.reset();
    file.conversion = {};
}

// Dropping an output that replaced a file frees that file's space, which with discards on
// the disk waits for them.
void release_batch_file(void* user, int index) {
    BatchRun& batch = *static_cast<BatchRun*>(user);
    BatchFile& file = batch.files[index];
    if (file.output == nullptr) return;
    file.output.reset();
    --batch.outputs_ahead;
}

}  // namespace

int convert_file(const char* argument, const EncoderSettings& settings, EncoderRun& run) {
    Console console;
    FileConversion file;
    load_file(argument, settings, run.streams, console, file);
    PipelineTools tools{run.context.get(), run.noise, run.screen};
    pack_file(settings, tools, console, file);
    OutputHandle no_output_ahead;
    return commit_file(settings, run, run.screen, console, file, no_output_ahead);
}

namespace {

std::vector<const char*> file_arguments(int argc, const char* const* argv) {
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!is_file_argument(argv[i])) {
            if (option_takes_value(argv[i])) ++i;
            continue;
        }
        files.push_back(argv[i]);
    }
    return files;
}

// The name from the root, without "." and "..", to compare a source with the destinations
// before it however each is written; the name as given when there is no current folder.
std::filesystem::path comparable_path(const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? std::filesystem::path(name) : absolute.lexically_normal();
}

// Files are converted at once unless the order of the work can be seen: -debug writes its
// bitmaps under fixed names, standard input is read by whichever file reads it first, and a
// source that an earlier file writes must be read after it is written.
bool files_at_once(const EncoderSettings& settings, const std::vector<const char*>& files) {
    if (settings.debug || settings.threads == 1 || files.size() < 2) return false;
    // Names in normal form are equal exactly when their texts are, and a set of texts keeps
    // the look-ups of thousands of files from growing with the square of their number.
    std::unordered_set<std::string> destinations;
    for (const char* argument : files) {
        const FileArgument names = split_file_argument(argument, ".zv");
        if (names.source == kStandardStreamName ||
            destinations.count(comparable_path(names.source).string()) != 0) {
            return false;
        }
        destinations.insert(comparable_path(names.destination).string());
    }
    return true;
}

// One file after another; the files that failed.
int convert_one_by_one(const std::vector<const char*>& files, const EncoderSettings& settings,
                       EncoderRun& run) {
    int failed = 0;
    // A file's failure is reported on its own line and does not stop the run.
    for (const char* argument : files)
        if (convert_file(argument, settings, run) != 0) ++failed;
    return failed;
}

// Files taken but not yet committed, at most, besides twice the workers. A packed file waits
// for its turn with its console text and its output written ahead (two descriptors and its
// bytes in the system's cache), or else with its screen (80 KB); so many keep the workers
// from waiting for the commits of small files one by one.
constexpr int kFilesInFlight = 64;

// Besides a source for each worker: the standard streams, the main thread's destination and
// the file it reads to check a derived one, and a few that the run may have been given.
constexpr int kFilesOpenBesidesWorkers = 8;

// Each worker holds one picture and its packing context (about 2 MB for a 480x640
// photograph), one thread to each processor, and has one source open: with the files open
// besides them, the workers' stay within half the process's limit of open files.
BatchShape batch_shape(const EncoderSettings& settings, int files) {
    BatchShape shape;
    shape.files = files;
    shape.processors = allowed_processors().count;
    // The calling thread, which writes the destinations, is one of them: it converts a file
    // itself when no worker took it in time.
    const int threads =
        settings.threads > 0 ? std::min(settings.threads, shape.processors) : shape.processors;
    const int within_limit = open_files_limit() / 2 - kFilesOpenBesidesWorkers;
    shape.workers = std::clamp(std::min(threads - 1, within_limit), 1, files);
    shape.in_flight = std::max(2 * shape.workers, kFilesInFlight);
    return shape;
}

// The files at once; the files that failed, or -1 when memory was short for the batch.
int convert_at_once(const std::vector<const char*>& files, const EncoderSettings& settings,
                    EncoderRun& run) {
    const int count = static_cast<int>(files.size());
    const std::unique_ptr<BatchFile[]> held(new (std::nothrow) BatchFile[files.size()]);
    if (held == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        held[i].argument = files[static_cast<std::size_t>(i)];
        held[i].console.live = false;
    }
    BatchRun batch{settings, run, held.get()};
    const BatchShape shape = batch_shape(settings, count);
    batch.outputs_ahead_allowed = outputs_ahead_at_once(shape.workers + kFilesOpenBesidesWorkers);
    const BatchSteps steps{&batch,
                           prepare_batch_file,
                           pack_batch_file,
                           batch_file_out_of_memory,
                           commit_batch_file,
                           release_batch_file,
                           begin_batch_turn};
    const int most_in_work = run_batch(shape, steps);
    if (most_in_work < 0) return -1;
    if (std::getenv(kShowFilesInWorkVariable) != nullptr) {
        std::fprintf(stderr, "zvpack: %d files in work at once at most\n", most_in_work);
    }
    return batch.failed;
}

}  // namespace

int zvpack_main(int argc, const char* const* argv) {
    share_allocator_under_address_limit();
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
            std::fputs((describe_palette_error(parsed.settings.palette_file, error) + "\n").c_str(),
                       stdout);
            std::fflush(stdout);
            return 1;
        }
        parsed.settings.palette_table = loaded_palette;
    }
    const std::vector<const char*> files = file_arguments(argc, argv);
    // On the heap: the screen alone is 80 KB.
    const std::unique_ptr<EncoderRun> run(new (std::nothrow) EncoderRun);
    if (run == nullptr) {
        if (!files.empty()) std::fputs("Out of memory\n", stdout);
        return 0;
    }
    run->streams = std::move(streams);
    parsed.settings.threads = threads_from_environment();
    int failed =
        files_at_once(parsed.settings, files) ? convert_at_once(files, parsed.settings, *run) : -1;
    if (failed < 0) failed = convert_one_by_one(files, parsed.settings, *run);
    print_run_end(parsed, failed);
    return 0;
}
