// Whole runs of both programs on photographs, compared byte for byte with the expected
// outputs through their hashes in golden_outputs.txt. Faster code in the quantiser, the
// scaler, the reader or the decoder must leave every one of them unchanged.
//
// After a deliberate change of output, rewrite the list with
//   ZV_GOLDEN_REGENERATE=1 build/tests/zv_tests --gtest_filter='Photos/GoldenTest.*'
// (in one process, not under ctest -j, since every case rewrites the shared list).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/image_buffer.h"
#include "common/pictures/bitmap.h"
#include "support/files.h"
#include "support/process.h"

namespace {

// The slash at the end matters, since file names are appended to this directly.
const std::string kPhotoDirectory = std::string(ZV_SHARED_DIR) + "/photos/";
const std::string kGoldenList = std::string(ZV_SOURCE_DIR) + "/tests/golden_outputs.txt";

enum class Program { pack, unpack };

// Arguments that start with '@' name a fixture: "@portrait.bmp,out.zv" becomes the
// fixture's path with the destination "out.zv" in the case's own directory.
struct GoldenCase {
    // Doubles as the key in the golden list and as the end of the test's name, so it must be
    // unique, hold no space and keep to letters, digits and underscores.
    const char* name;
    Program program;
    std::vector<std::string> arguments;
    // Paths relative to the case's own directory. Their order is the order of the hashes on the
    // list's line, so reordering them invalidates the entry.
    std::vector<std::string> outputs;  // files hashed, in this order
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would show the struct as a dump of raw bytes.
void PrintTo(const GoldenCase& golden_case, std::ostream* out) {
    *out << golden_case.name;
}

// Names the tests after their cases instead of their index, so adding a row to the table does not
// rename the rows after it.
std::string case_name(const testing::TestParamInfo<GoldenCase>& info) {
    return info.param.name;
}

// The hash starts from the offset basis, which is also the result for an empty file, and relies on
// unsigned arithmetic wrapping at 64 bits. Each byte is mixed in before the multiplication; the
// other order would be a different hash (FNV-1) and match nothing in the list.
std::uint64_t fnv1a_64(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // Where char is signed, a byte of 0x80 or more would be extended with ones and flip the
        // upper 56 bits too, so the hash would depend on the platform.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    // Sixteen digits and the terminating null.
    char text[17];
    // Leading zeros keep every hash the same width. The cast is needed because uint64_t is
    // unsigned long on some systems, which does not match the format.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Case name, then one hash per output.
std::map<std::string, std::string> read_golden_list() {
    std::map<std::string, std::string> list;
    // A list that cannot be opened reads as empty: the loop ends at once, each comparison then
    // fails for want of an entry, and a regenerating run starts a new list.
    std::ifstream stream(kGoldenList);
    std::string line;
    while (std::getline(stream, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        // Only the first space separates. "two_photos h1 h2" gives the key "two_photos" and the
        // value "h1 h2", the very form that run_case returns. A line without a space is dropped,
        // and a repeated name keeps its last line.
        if (space != std::string::npos) list[line.substr(0, space)] = line.substr(space + 1);
    }
    return list;
}

// Replaces the whole file, so the caller must have read the old entries beforehand. The map's
// sorted order keeps the lines in place from one regeneration to the next; comments other than
// this header are lost.
void write_golden_list(const std::map<std::string, std::string>& list) {
    std::ofstream stream(kGoldenList, std::ios::trunc);
    stream << "# FNV-1a 64 hashes of the files that each case of golden_test.cpp writes.\n"
              "# Regenerate: ZV_GOLDEN_REGENERATE=1 build/tests/zv_tests "
              "--gtest_filter='Photos/GoldenTest.*'\n";
    for (const auto& [name, hashes] : list)
        stream << name << ' ' << hashes << '\n';
}

// ZV_GOLDEN_ZVPACK and ZV_GOLDEN_ZVUNPACK name other programs to run in place of the
// built ones, such as the Windows programs under Wine.
std::string program_under_test(Program program) {
    // Each program has its own variable, so one can be replaced while the other stays the built
    // one.
    const char* other =
        std::getenv(program == Program::pack ? "ZV_GOLDEN_ZVPACK" : "ZV_GOLDEN_ZVUNPACK");
    if (other != nullptr) return other;
    return program == Program::pack ? ZVPACK_PATH : ZVUNPACK_PATH;
}

// Three bytes a pixel and rows without padding: pixel (x, y) starts at 3 * (y * width + x).
struct Photo {
    ImageBuffer pixels;
    int width = 0;
    int height = 0;
};

// Indices beyond either edge reflect back into the picture, so any size can be cut.
int reflect(int index, int size) {
    // One period is the picture followed by its mirror image, with the edge pixel doubled. For
    // size 5 the period is 10: index 5 gives 4, 6 gives 3, 9 gives 0, and 10 gives 0 again. The
    // size must be positive, as it is a divisor here.
    const int period = 2 * size;
    // The remainder of a negative index is negative or zero in C++, so the period is added and the
    // remainder taken again: for size 5, -1 becomes 9 and then folds to 0.
    const int folded = ((index % period) + period) % period;
    return folded < size ? folded : period - 1 - folded;
}

// Returns the rectangle with its rows packed, which is why write_cut can pass the width as the
// pitch. The corner may lie outside the photograph and the rectangle may be larger than it, since
// both coordinates are reflected.
std::vector<std::uint8_t> cut(const Photo& photo, int left, int top, int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t from =
                3 * (static_cast<std::size_t>(reflect(top + y, photo.height)) * photo.width +
                     reflect(left + x, photo.width));
            const std::size_t to = 3 * (static_cast<std::size_t>(y) * width + x);
            for (int channel = 0; channel < 3; ++channel)
                pixels[to + channel] = photo.pixels[from + channel];
        }
    }
    return pixels;
}

void write_cut(const std::string& path, const Photo& photo, int left, int top, int width,
               int height) {
    const std::vector<std::uint8_t> pixels = cut(photo, left, top, width, height);
    // No palette at 24 bits, hence zero colours and a null pointer. A failed ASSERT leaves only
    // this function, which must return void for it; SetUpTestSuite goes on to the next fixture.
    ASSERT_EQ(write_bitmap(path.c_str(), 24, 0, width, width, height, pixels.data(), nullptr), 0);
}

// The grey photograph in 16 levels as a 4-bit bitmap, two pixels a byte.
void write_four_bit(const std::string& path, const Photo& grey, int width, int height) {
    // The pitch is counted in pixels and made even so that a row fills whole bytes: a width of 37
    // gives 38 pixels, or 19 bytes.
    const int pitch = width + width % 2;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) / 2 * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The first channel stands for all three, as the photograph is grey; 200 becomes level
            // 12. Nothing is reflected here, so width and height must not exceed the photograph's.
            const int level = grey.pixels[3 * (static_cast<std::size_t>(y) * grey.width + x)] >> 4;
            // The left pixel of a pair takes the high half: levels 12 and 5 make 0xC5. The halves
            // are joined by OR, which needs the buffer to start as zeros.
            pixels[static_cast<std::size_t>(y) * pitch / 2 + x / 2] |=
                static_cast<std::uint8_t>(x % 2 == 0 ? level << 4 : level);
        }
    }
    std::vector<std::uint8_t> palette(48);
    for (int i = 0; i < 16; ++i) {
        palette[3 * i] = static_cast<std::uint8_t>(17 * i);
        palette[3 * i + 1] = static_cast<std::uint8_t>(17 * i);
        // The third channel runs against the other two, from (0, 0, 255) to (255, 255, 0), so a
        // reader that took the indices for grey levels or ignored the palette would change the
        // output.
        palette[3 * i + 2] = static_cast<std::uint8_t>(255 - 17 * i);
    }
    ASSERT_EQ(
        write_bitmap(path.c_str(), 4, 16, pitch, width, height, pixels.data(), palette.data()), 0);
}

// The grey photograph cut at mid-grey as a 1-bit bitmap in dark blue and yellow.
void write_one_bit(const std::string& path, const Photo& grey, int width, int height) {
    // Rounded up to whole bytes: 333 pixels give a pitch of 336, or 42 bytes a row, with the last
    // three bits left at zero.
    const int pitch = (width + 7) / 8 * 8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) / 8 * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Darker pixels keep their zero bit and so take the first palette entry; 128 and above
            // take the second.
            if (grey.pixels[3 * (static_cast<std::size_t>(y) * grey.width + x)] < 128) continue;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of its row.
            pixels[static_cast<std::size_t>(y) * pitch / 8 + x / 8] |=
                static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    const std::uint8_t palette[6] = {20, 30, 120, 250, 220, 40};
    ASSERT_EQ(write_bitmap(path.c_str(), 1, 2, pitch, width, height, pixels.data(), palette), 0);
}

// Screen files of fixed pseudo-random bytes, so that every pattern and colour byte occurs.
void write_screen_file(const std::string& path, int tiles) {
    std::string bytes(static_cast<std::size_t>(tiles) * 10240, '\0');
    // The count is part of the seed, so a shorter file is not simply the beginning of a longer
    // one.
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(tiles);
    for (char& byte : bytes) {
        // Wraps at 32 bits by design, giving the same bytes on every platform. The constants and
        // the seed are part of the expected outputs: changing them changes the unpack hashes.
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        byte = static_cast<char>(state >> 24);
    }
    write_file(path, bytes);
}

bool load_photo(const std::string& name, Photo& photo) {
    return read_bitmap((kPhotoDirectory + name).c_str(), photo.width, photo.height, photo.pixels) ==
           0;
}

// The pictures are made once for the suite and shared, so a case must only read them. Each case
// runs its program in a fresh directory of its own, where the relative destinations and the
// diagnostic bitmaps land.
class GoldenTest : public testing::TestWithParam<GoldenCase> {
protected:
    static void SetUpTestSuite() {
        Photo astronaut, coffee, camera;
        // All three photographs are loaded before the directory is made, so if one is absent
        // fixtures_ stays empty, which SetUp takes as the sign to skip.
        if (!load_photo("astronaut.bmp", astronaut) || !load_photo("coffee.bmp", coffee) ||
            !load_photo("camera.bmp", camera)) {
            return;
        }
        fixtures_ = make_temp_directory();
        const std::string& d = fixtures_;
        for (const char* name : {"astronaut.bmp", "coffee.bmp", "camera.bmp"})
            std::filesystem::copy_file(kPhotoDirectory + name, d + "/" + name);
        // The numbers are left, top, width and height. They determine the pixels and hence the
        // hashes, so a changed cut needs a regenerated list.
        write_cut(d + "/portrait.bmp", astronaut, 16, 0, 480, 640);
        write_cut(d + "/screen.bmp", coffee, 180, 120, 240, 160);
        write_cut(d + "/small.bmp", astronaut, 190, 60, 100, 50);
        write_cut(d + "/tall.bmp", coffee, 150, 0, 300, 700);
        write_cut(d + "/wide.bmp", coffee, 50, 50, 500, 300);
        // A row of 37 pixels is 111 bytes, not a multiple of four, so this bitmap's rows need
        // padding in the file.
        write_cut(d + "/odd.bmp", astronaut, 211, 97, 37, 23);
        write_four_bit(d + "/grey4.bmp", camera, 250, 170);
        write_one_bit(d + "/mono1.bmp", camera, 333, 111);
        // The count goes into the name: "@tiles3.zv" is a file of 30720 bytes.
        for (const int tiles : {1, 3, 4, 8})
            write_screen_file(d + "/tiles" + std::to_string(tiles) + ".zv", tiles);
    }

    static void TearDownTestSuite() {
        if (fixtures_.empty()) return;
        std::filesystem::remove_all(fixtures_);
        // Cleared so that, if the suite is repeated in this process and the photographs no longer
        // load, the cases skip instead of using a deleted directory.
        fixtures_.clear();
    }

    void SetUp() override {
        // The skip returns from here, so the test body does not run and directory_ stays empty;
        // TearDown still runs and has to check for that.
        if (fixtures_.empty()) GTEST_SKIP() << "no photographs in " << kPhotoDirectory;
        directory_ = make_temp_directory();
    }

    void TearDown() override {
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }

    std::vector<std::string> expand(const std::vector<std::string>& arguments) const {
        std::vector<std::string> expanded;
        for (const std::string& argument : arguments) {
            // Only the source gets the fixtures' path. The destination after the comma stays
            // relative and so falls in the program's working directory. Options and their values
            // pass unchanged, as would an empty argument, whose element 0 is the null character.
            expanded.push_back(argument[0] == '@' ? fixtures_ + "/" + argument.substr(1)
                                                  : argument);
        }
        return expanded;
    }

    // A hash for every output, in order; a missing output hashes as "missing".
    std::string run_case(const GoldenCase& c) const {
        const ProcessResult result =
            run_program(program_under_test(c.program), expand(c.arguments), directory_);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the
        // outputs are hashed even after a failed run.
        EXPECT_EQ(result.status, 0) << result.output;
        std::string hashes;
        for (const std::string& output : c.outputs) {
            const std::string path = directory_ + "/" + output;
            if (!hashes.empty()) hashes += ' ';
            // The placeholder keeps later hashes in their positions, so a failure shows which
            // output is absent.
            hashes += std::filesystem::exists(path) ? hex(fnv1a_64(read_file(path))) : "missing";
        }
        return hashes;
    }

    // The directory of the pictures every case reads; empty without the photographs.
    static std::string fixtures_;
    // The working directory of the case's run; empty if the case was skipped.
    std::string directory_;
};

std::string GoldenTest::fixtures_;

TEST_P(GoldenTest, OutputsMatchTheGoldenList) {
    const GoldenCase& c = GetParam();
    const std::string hashes = run_case(c);
    // The variable only has to be set; its value is not looked at, so even "0" regenerates.
    if (std::getenv("ZV_GOLDEN_REGENERATE") != nullptr) {
        // Reading the list back first keeps the entries of cases that are filtered out or skipped.
        // Entries of cases since removed from the table stay as well and have to be deleted by
        // hand.
        std::map<std::string, std::string> list = read_golden_list();
        list[c.name] = hashes;
        write_golden_list(list);
        return;
    }
    const std::map<std::string, std::string> list = read_golden_list();
    const auto expected = list.find(c.name);
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(expected, list.end()) << "no hashes for " << c.name << " in " << kGoldenList;
    // All hashes are compared as one string, so a difference in any output, in their number or in
    // their order fails the case.
    EXPECT_EQ(hashes, expected->second);
}

// Short names to keep the rows of the table below readable.
constexpr Program pack = Program::pack;
constexpr Program unpack = Program::unpack;

// Each group varies one setting on a picture that shows it; the last groups mix them.
const GoldenCase kCases[] = {
    // Pictures of every size and depth with the default settings.
    {"astronaut_default", pack, {"@astronaut.bmp,out.zv"}, {"out.zv"}},
    {"portrait_default", pack, {"@portrait.bmp,out.zv"}, {"out.zv"}},
    {"screen_default", pack, {"@screen.bmp,out.zv"}, {"out.zv"}},
    {"coffee_default", pack, {"@coffee.bmp,out.zv"}, {"out.zv"}},
    {"camera_default", pack, {"@camera.bmp,out.zv"}, {"out.zv"}},
    {"tall_default", pack, {"@tall.bmp,out.zv"}, {"out.zv"}},
    {"wide_default", pack, {"@wide.bmp,out.zv"}, {"out.zv"}},
    {"grey4_default", pack, {"@grey4.bmp,out.zv"}, {"out.zv"}},
    {"mono1_default", pack, {"@mono1.bmp,out.zv"}, {"out.zv"}},
    // Dither modes; bits above bit 1 are ignored.
    {"portrait_dither0", pack, {"-dither", "0", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"portrait_dither1", pack, {"-dither", "1", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"portrait_dither2", pack, {"-dither", "2", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"screen_dither6", pack, {"-dither", "6", "@screen.bmp,out.zv"}, {"out.zv"}},
    // Noise levels, clamped to 0..100.
    {"portrait_noise0", pack, {"-noise", "0", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"portrait_noise100", pack, {"-noise", "100", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"screen_noise_below", pack, {"-noise", "-5", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_noise_above", pack, {"-noise", "250", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"portrait_dither1_noise100",
     pack,
     {"-dither", "1", "-noise", "100", "@portrait.bmp,out.zv"},
     {"out.zv"}},
    // Weights: zero sums, negative, one-sided, and values far beyond 32-bit products.
    {"screen_weight_zero", pack, {"-weight", "0,0,0,0", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_zero_sum", pack, {"-weight", "5,5,-5,-5", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_left", pack, {"-weight", "2,0,0,0", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_even", pack, {"-weight", "1,1,1,1", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_odd", pack, {"-weight", "3,-1,2,7", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_negative", pack, {"-weight", "-7,5,3,1", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_steep", pack, {"-weight", "16,0,0,-15", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_weight_huge",
     pack,
     {"-weight", "1000000,-999999,0,0", "@screen.bmp,out.zv"},
     {"out.zv"}},
    {"screen_weight_saturated",
     pack,
     {"-weight", "2147483647,2147483647,1,99999999999", "@screen.bmp,out.zv"},
     {"out.zv"}},
    {"portrait_weight_dither2",
     pack,
     {"-dither", "2", "-weight", "9,0,0,-8", "@portrait.bmp,out.zv"},
     {"out.zv"}},
    // Palettes.
    {"portrait_palette1", pack, {"-palette", "1", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"portrait_palette2", pack, {"-palette", "2", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"portrait_palette3", pack, {"-palette", "3", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"camera_palette2_dither0",
     pack,
     {"-palette", "2", "-dither", "0", "@camera.bmp,out.zv"},
     {"out.zv"}},
    // Centring, including pictures larger than the box in one dimension.
    {"small_centre1", pack, {"-centre", "1", "@small.bmp,out.zv"}, {"out.zv"}},
    {"small_centre2", pack, {"-centre", "2", "@small.bmp,out.zv"}, {"out.zv"}},
    {"small_centre3", pack, {"-centre", "3", "@small.bmp,out.zv"}, {"out.zv"}},
    {"odd_centre9", pack, {"-centre", "9", "@odd.bmp,out.zv"}, {"out.zv"}},
    {"coffee_centre3", pack, {"-centre", "3", "@coffee.bmp,out.zv"}, {"out.zv"}},
    {"screen_centre2", pack, {"-centre", "2", "@screen.bmp,out.zv"}, {"out.zv"}},
    // Scaling both ways, by either method.
    {"coffee_scale1_nearest",
     pack,
     {"-scale", "1", "-interpolate", "0", "@coffee.bmp,out.zv"},
     {"out.zv"}},
    {"coffee_scale1_bilinear", pack, {"-scale", "1", "@coffee.bmp,out.zv"}, {"out.zv"}},
    {"coffee_scale2_nearest",
     pack,
     {"-scale", "2", "-interpolate", "0", "@coffee.bmp,out.zv"},
     {"out.zv"}},
    {"astronaut_scale3_bilinear", pack, {"-scale", "3", "@astronaut.bmp,out.zv"}, {"out.zv"}},
    {"small_scale3_nearest",
     pack,
     {"-scale", "3", "-interpolate", "0", "@small.bmp,out.zv"},
     {"out.zv"}},
    {"odd_scale3_bilinear", pack, {"-scale", "3", "@odd.bmp,out.zv"}, {"out.zv"}},
    {"tall_scale1_bilinear", pack, {"-scale", "1", "@tall.bmp,out.zv"}, {"out.zv"}},
    {"mono1_scale2_bilinear", pack, {"-scale", "2", "@mono1.bmp,out.zv"}, {"out.zv"}},
    // Filters.
    {"screen_filter1", pack, {"-filter", "1", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_filter3", pack, {"-filter", "3", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_filter6", pack, {"-filter", "6", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_filter7", pack, {"-filter", "7", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"portrait_filter4", pack, {"-filter", "4", "@portrait.bmp,out.zv"}, {"out.zv"}},
    // Tone adjustments.
    {"portrait_gamma_high", pack, {"-gamma", "2.2", "@portrait.bmp,out.zv"}, {"out.zv"}},
    {"screen_gamma_low", pack, {"-gamma", "0.4", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_darker", pack, {"-brightness", "20", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"screen_brighter", pack, {"-brightness", "85", "@screen.bmp,out.zv"}, {"out.zv"}},
    {"portrait_grey", pack, {"-grey", "@portrait.bmp,out.zv"}, {"out.zv"}},
    // Every stage at once, with the diagnostic bitmaps of each.
    {"coffee_all_stages",
     pack,
     {"-debug",
      "-gamma",
      "1.8",
      "-brightness",
      "60",
      "-grey",
      "-scale",
      "2",
      "-interpolate",
      "0",
      "-filter",
      "2",
      "-palette",
      "3",
      "-dither",
      "1",
      "-noise",
      "80",
      "-centre",
      "2",
      "-weight",
      "4,3,2,1",
      "@coffee.bmp,out.zv"},
     {"out.zv", "GAMMA.bmp", "BRIGHT.bmp", "GREY.bmp", "SCALE.bmp", "FILTER.bmp"}},
    {"astronaut_scale_filter_debug",
     pack,
     {"-debug", "-scale", "3", "-filter", "5", "@astronaut.bmp,out.zv"},
     {"out.zv", "SCALE.bmp", "FILTER.bmp"}},
    // Several files in one run: the noise runs on from file to file.
    {"two_photos", pack, {"@astronaut.bmp,a.zv", "@coffee.bmp,b.zv"}, {"a.zv", "b.zv"}},
    {"same_file_twice", pack, {"@screen.bmp,a.zv", "@screen.bmp,b.zv"}, {"a.zv", "b.zv"}},
    {"three_files_mixed",
     pack,
     {"-dither", "2", "-noise", "100", "-centre", "1", "@portrait.bmp,a.zv", "@small.bmp,b.zv",
      "@grey4.bmp,c.zv"},
     {"a.zv", "b.zv", "c.zv"}},
    // The decoder on every layout and palette.
    {"unpack_one_tile", unpack, {"@tiles1.zv,out.bmp"}, {"out.bmp"}},
    {"unpack_three_tiles",
     unpack,
     {"-palette", "3", "-bgcolour", "15", "@tiles3.zv,out.bmp"},
     {"out.bmp"}},
    {"unpack_four_tiles", unpack, {"-palette", "1", "@tiles4.zv,out.bmp"}, {"out.bmp"}},
    {"unpack_eight_tiles",
     unpack,
     {"-palette", "2", "-bgcolour", "0", "@tiles8.zv,out.bmp", "@tiles1.zv,one.bmp"},
     {"out.bmp", "one.bmp"}},
};

// The prefix is part of the filter in the regeneration command, which also stands in the header
// that write_golden_list writes; renaming it means changing both.
INSTANTIATE_TEST_SUITE_P(Photos, GoldenTest, testing::ValuesIn(kCases), case_name);

}  // namespace
