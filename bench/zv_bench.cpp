// Stage by stage timings of the encoder and the decoder on photographs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/image_buffer.h"
#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "common/screen_image.h"
#include "zvpack/quantiser.h"
#include "zvpack/scaler.h"
#include "zvunpack/decoder.h"

namespace {

// Times quantising, scaling, filtering, bitmap reading and tile expansion, with the setup of each
// benchmark kept ahead of its timed loop. Apart from BM_expand_tile, which makes its own bytes,
// the benchmarks take their input from photo, which resizes one loaded source into four pictures
// and keeps them for the whole run. main discards standard output and sends the report to standard
// error.
struct Picture {
    ImageBuffer pixels;
    int width = 0;
    int height = 0;
};

// The astronaut photograph, or a smooth colour field where the photographs are absent.
Picture load_source() {
    Picture picture;
    const std::string path = std::string(ZV_SHARED_DIR) + "/photos/astronaut.bmp";
    if (read_bitmap(path.c_str(), picture.width, picture.height, picture.pixels) == 0) {
        return picture;
    }
    picture.width = 512;
    picture.height = 512;
    picture.pixels = allocate_buffer(512 * 512 * 3);
    for (int i = 0; i < 512 * 512; ++i) {
        const int x = i % 512;
        const int y = i / 512;
        // Each channel spans the full byte range: x / 2 and y / 2 reach 511 / 2 = 255, and (x + y)
        // / 4 reaches 1022 / 4 = 255.
        picture.pixels[3 * i] = static_cast<std::uint8_t>(x / 2);
        picture.pixels[3 * i + 1] = static_cast<std::uint8_t>(y / 2);
        picture.pixels[3 * i + 2] = static_cast<std::uint8_t>((x + y) / 4);
    }
    return picture;
}

// The source resized by the scaler itself, once per size.
Picture resized(int width, int height) {
    // A function static, so the file is read on the first call only and later sizes start from the
    // same pixels.
    static const Picture source = load_source();
    Picture picture;
    picture.pixels =
        scale_image(source.pixels.get(), source.width, source.height, width, height, 1);
    picture.width = width;
    picture.height = height;
    return picture;
}

// The first call builds all four pictures, whichever is asked for, so callers fetch theirs before
// the timed loop. The returned reference stays valid until the program ends. Sizes are not
// checked: a width other than 480 or 240 gets the 4000x3000 picture, and a width of 480 with a
// height other than 640 gets the 480x360 one.
const Picture& photo(int width, int height) {
    static const Picture portrait = resized(480, 640);
    static const Picture screen = resized(240, 160);
    static const Picture large = resized(4000, 3000);
    static const Picture reduced = resized(480, 360);
    if (width == 480) return height == 640 ? portrait : reduced;
    return width == 240 ? screen : large;
}

// The output of the quantiser benchmarks, shared by their runs, so no iteration pays for creating
// a screen.
ScreenImage screen_image;

// Arguments: dither mode, picture width, picture height, most threads (0: as many as the
// quantiser chooses), and for BM_quantise_plain_lines whether lines are interleaved. One
// context serves every picture, as in a run of zvpack.
void quantise_pictures(benchmark::State& state, bool interleaved,
                       const std::array<int, 4>& weights = {7, 5, 3, 1}) {
    const Picture& picture =
        photo(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    PackingSettings settings;
    settings.dither = static_cast<int>(state.range(0));
    settings.weights = weights;
    const PackingContextHandle context = create_packing_context();
    set_packing_threads(*context, {static_cast<int>(state.range(3)), 0, interleaved});
    NoiseState noise;
    for (auto _ : state) {
        const int packed = quantise_picture(*context, picture.pixels.get(), picture.width,
                                            picture.height, settings, noise, screen_image);
        benchmark::DoNotOptimize(packed);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * picture.width * picture.height);
}

void BM_quantise_picture(benchmark::State& state) {
    quantise_pictures(state, true);
}
// Four dither modes times two thread settings make 8 runs per picture size, 16 in all. The order
// of the lists must match the range indices read in quantise_pictures.
BENCHMARK(BM_quantise_picture)
    ->ArgNames({"dither", "width", "height", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {480}, {640}, {1, 0}})
    ->ArgsProduct({{0, 1, 2, 3}, {240}, {160}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// Every line packed alone, the plain way: what interleaving the lines saves.
void BM_quantise_plain_lines(benchmark::State& state) {
    quantise_pictures(state, false);
}
BENCHMARK(BM_quantise_plain_lines)
    ->ArgNames({"dither", "width", "height", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {480}, {640}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// Weights whose sums need 64 bits (-weight 8,8,8,-23: the fractions add up to 1 but each
// is 8 or 23 times as large), which every line packs without vector lanes: with the last
// argument 1 interleaved by default, with 0 one line at a time.
void BM_quantise_large_sums(benchmark::State& state) {
    quantise_pictures(state, state.range(4) != 0, {8, 8, 8, -23});
}
BENCHMARK(BM_quantise_large_sums)
    ->ArgNames({"dither", "width", "height", "threads", "interleaved"})
    ->ArgsProduct({{3, 1}, {480}, {640}, {1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// Arguments: interpolate, and 0 to reduce 4000x3000 to 480x360 or 1 to enlarge it back.
void BM_scale_image(benchmark::State& state) {
    const int interpolate = static_cast<int>(state.range(0));
    const bool enlarge = state.range(1) != 0;
    const Picture& source = enlarge ? photo(480, 360) : photo(4000, 3000);
    const int target_width = enlarge ? 4000 : 480;
    const int target_height = enlarge ? 3000 : 360;
    for (auto _ : state) {
        ImageBuffer scaled = scale_image(source.pixels.get(), source.width, source.height,
                                         target_width, target_height, interpolate);
        // The buffer is released at the end of each iteration, so allocating and freeing it are
        // part of the time.
        benchmark::DoNotOptimize(scaled.get());
    }
    // Counts target pixels: 172,800 for a reduction but 12,000,000 for an enlargement, so the
    // rates of the two directions do not describe equal work.
    state.SetItemsProcessed(state.iterations() * target_width * target_height);
}
BENCHMARK(BM_scale_image)
    ->ArgNames({"interpolate", "enlarge"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Argument: the filter number.
void BM_filter_image(benchmark::State& state) {
    const Picture& picture = photo(4000, 3000);
    // Filter numbers start at 1 and the table at 0: filter 7 is entry 6.
    const FilterKernel& kernel = builtin_filters[static_cast<std::size_t>(state.range(0) - 1)];
    for (auto _ : state) {
        ImageBuffer filtered =
            filter_image(picture.pixels.get(), picture.width, picture.height, kernel);
        benchmark::DoNotOptimize(filtered.get());
    }
    state.SetItemsProcessed(state.iterations() * picture.width * picture.height);
}
BENCHMARK(BM_filter_image)->ArgName("filter")->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond);

std::string temporary_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// Arguments: picture width and height; the bitmap is written once and read from the cache.
void BM_read_bitmap(benchmark::State& state) {
    const Picture& picture =
        photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The width in the name keeps the files of the two registered sizes apart.
    const std::string path = temporary_path("zv_bench_" + std::to_string(picture.width) + ".bmp");
    if (write_bitmap(path.c_str(), 24, 0, picture.width, picture.width, picture.height,
                     picture.pixels.get(), nullptr) != 0) {
        // SkipWithError only marks the run as failed; the return is what leaves the function.
        state.SkipWithError("cannot write the bitmap");
        return;
    }
    for (auto _ : state) {
        int width = 0;
        int height = 0;
        ImageBuffer pixels;
        benchmark::DoNotOptimize(read_bitmap(path.c_str(), width, height, pixels));
    }
    // Counts the pixel bytes only, without the file's header.
    state.SetBytesProcessed(state.iterations() * picture.width * picture.height * 3);
    std::filesystem::remove(path);
}
BENCHMARK(BM_read_bitmap)
    ->ArgNames({"width", "height"})
    ->Args({480, 640})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);

// All eight tiles of a workspace file into one 480x640 IndexImage.
void BM_expand_tile(benchmark::State& state) {
    std::vector<std::uint8_t> file(kScreenTiles * kTileBytes);
    // A fixed seed gives the same bytes in every run. The top byte is taken because the low bits
    // of such a generator repeat after short periods; the first byte is 60.
    std::uint32_t seed = 1;
    for (std::uint8_t& byte : file) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    std::vector<std::uint8_t> picture(kAreaWidth * kAreaHeight / 2);
    for (auto _ : state) {
        for (int tile = 0; tile < kScreenTiles; ++tile) {
            // The colour plane comes first in a tile and the pattern plane kPlaneBytes after it,
            // while expand_tile takes the pattern first.
            const std::uint8_t* colour_plane = file.data() + tile * kTileBytes;
            // Tiles lie two to a row at two pixels per byte: tile 5 is in row 2, column 1, and
            // starts at byte 2 * 160 * 240 + 120 = 76920.
            std::uint8_t* target = picture.data() + (tile / 2) * kTileHeight * (kAreaWidth / 2) +
                                   (tile % 2) * (kTileWidth / 2);
            expand_tile(colour_plane + kPlaneBytes, colour_plane, target, kAreaWidth);
        }
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kAreaWidth * kAreaHeight);
}
BENCHMARK(BM_expand_tile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv, so whatever is left over can be
    // reported as unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    benchmark::ConsoleReporter reporter;
    // Without these two calls the reporter would write to std::cout, which now leads to /dev/null.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
