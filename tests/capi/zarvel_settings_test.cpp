// The settings object of the C API against zvpack: transparent pictures pack to zvpack's
// bytes for the same file, every option reaches the library by zvpack's name for it, a value
// out of range is refused, palettes come as colours or as a palette file's text, the
// progress callback sees the pack and can stop it; and the safety of the calls: overlapping
// buffers, strides beyond memory, one packer on two threads at once.
#include "zarvel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// SetUpTestSuite tries this interpreter with "import PIL" first; if that fails, folder_ stays
// empty and the tests of the ZarvelSettings fixture are skipped, not failed.
const char* const kPython = "/usr/bin/python3";
const std::string kPhotos = std::string(ZV_SHARED_DIR) + "/photos/";

// Each picture as a PNG for zvpack and as its raw RGBA pixels (width and height as two
// 32-bit numbers first) for the library. The sprite is 96x64, transparent outside the 48x32
// rectangle in its middle, and is also saved as a 32-bit bitmap with an alpha mask; the
// photographs get an alpha channel that runs from opaque in the middle through every value
// to transparent at the corners.
const char* const kPictureScript = R"(
import os, struct, sys
from PIL import Image, ImageOps
folder = sys.argv[1]
def save(picture, name):
    picture.save(os.path.join(folder, name + '.png'))
    with open(os.path.join(folder, name + '.rgba'), 'wb') as out:
        out.write(struct.pack('<ii', *picture.size) + picture.tobytes())
w, h = 96, 64
inside = lambda x, y: 24 <= x < 72 and 16 <= y < 48
pixels = [(x * 8 % 256, y * 4, x * y % 256, 255 if inside(x, y) else 0)
          for y in range(h) for x in range(w)]
sprite = Image.new('RGBA', (w, h))
sprite.putdata(pixels)
save(sprite, 'sprite')
rows = b''.join(bytes(v for x in range(w) for r, g, b, a in [pixels[y * w + x]]
                      for v in (b, g, r, a)) for y in reversed(range(h)))
info = struct.pack('<IiiHHIIiiII', 108, w, h, 1, 32, 3, len(rows), 2835, 2835, 0, 0)
info += struct.pack('<IIII', 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + bytes(52)
head = b'BM' + struct.pack('<IHHI', 14 + len(info) + len(rows), 0, 0, 14 + len(info))
open(os.path.join(folder, 'sprite.bmp'), 'wb').write(head + info + rows)
for path in sys.argv[2:]:
    photo = Image.open(path).convert('RGB')
    fade = ImageOps.invert(Image.radial_gradient('L')).resize(photo.size)
    photo.putalpha(fade.point(lambda v: min(255, v * 2)))
    save(photo, os.path.splitext(os.path.basename(path))[0])
)";

// Rows lie one after another with no padding, 4 bytes a pixel; view() depends on that for its
// stride. A default picture is empty and 0x0.
struct RgbaPicture {
    Bytes pixels;
    int width = 0;
    int height = 0;
};

// The result borrows the pixels of the picture, so the picture must outlive it and must not be
// resized while it is in use. The width is widened before the multiplication so that the stride is
// computed in size_t.
zarvel_picture view(const RgbaPicture& picture) {
    return {picture.pixels.data(), picture.width, picture.height,
            static_cast<std::size_t>(picture.width) * 4, ZARVEL_RGBA8};
}

// Reads what the Python script saved: an 8-byte header with width and height, then the pixels. The
// 96x64 sprite, for example, gives 8 + 96 * 64 * 4 = 24584 bytes. The script writes the numbers
// little-endian and they are copied as they are, so the host must be little-endian too.
RgbaPicture read_rgba(const std::string& path) {
    const std::string bytes = read_file(path);
    RgbaPicture picture;
    // Without a whole header the empty picture is returned, which keeps the memcpy below from
    // reading past the end of the text.
    if (bytes.size() < 8) return picture;
    std::int32_t size[2];
    std::memcpy(size, bytes.data(), sizeof size);
    picture.width = size[0];
    picture.height = size[1];
    picture.pixels.assign(bytes.begin() + 8, bytes.end());
    return picture;
}

Bytes file_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return Bytes(text.begin(), text.end());
}

// Lets unique_ptr release the C handle through the library's own destroy call, also when an ASSERT
// leaves a test early.
struct SettingsDeleter {
    void operator()(zarvel_settings* settings) const { zarvel_settings_destroy(settings); }
};
using Settings = std::unique_ptr<zarvel_settings, SettingsDeleter>;

// EXPECT is used because the ASSERT macros return without a value, which a function with a result
// cannot do. The same holds for the other helpers here that return something.
Settings new_settings() {
    zarvel_settings* settings = nullptr;
    EXPECT_EQ(zarvel_settings_create(&settings), ZARVEL_OK);
    return Settings(settings);
}

// The bytes zarvel_pack_picture gives, or none after a failure (reported).
Bytes pack(const RgbaPicture& picture, const zarvel_settings* settings,
           zarvel_packer* packer = nullptr) {
    // The buffer starts at the largest packed size and is cut to the reported length afterwards.
    // The length starts at 0, so a failing call that leaves it alone gives an empty result.
    Bytes output(ZARVEL_PACKED_SIZE_MAX);
    std::size_t length = 0;
    const zarvel_picture source = view(picture);
    EXPECT_EQ(zarvel_pack_picture(packer, &source, settings, nullptr, output.data(), output.size(),
                                  &length),
              ZARVEL_OK);
    output.resize(length);
    return output;
}

// zvpack's file for the arguments before the source, or none after a failure (reported).
Bytes zvpack(const std::vector<std::string>& options, const std::string& source,
             const std::string& directory) {
    // The options are copied because the source and output names, joined by a comma into one
    // argument, have to follow them. zvpack runs inside the directory, so both names are relative
    // to it. Each call writes the same out.zv, which is why its bytes are read back before
    // returning.
    std::vector<std::string> arguments = options;
    arguments.push_back(source + ",out.zv");
    const ProcessResult run = run_program(ZVPACK_PATH, arguments, directory);
    EXPECT_EQ(run.status, 0) << run.output;
    return file_bytes(directory + "/out.zv");
}

// The pictures are converted once for the whole suite into folder_, which the tests share. An
// empty folder_ means that there is nothing to test with, and SetUp turns that into a skip.
class ZarvelSettings : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (run_program(kPython, {"-c", "import PIL"}).status != 0) return;
        folder_ = make_temp_directory();
        std::vector<std::string> arguments = {"-c", kPictureScript, folder_};
        for (const char* name : {"astronaut.bmp", "camera.bmp", "coffee.bmp"}) {
            // The photographs are optional: those that cannot be opened are left out of the
            // script's arguments, and the sprite is made in any case.
            if (std::ifstream(kPhotos + name).good()) arguments.push_back(kPhotos + name);
        }
        const ProcessResult made = run_program(kPython, arguments);
        // A script that fails is reported as a failure here, unlike a missing Pillow. The folder
        // name is then cleared so that the tests skip instead of reading pictures that were never
        // finished.
        if (made.status != 0) {
            ADD_FAILURE() << made.errors;
            folder_.clear();
        }
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests can use folder_ without
        // checking it.
        if (folder_.empty()) GTEST_SKIP() << "no Python with Pillow";
    }
    static RgbaPicture picture(const std::string& name) {
        return read_rgba(folder_ + "/" + name + ".rgba");
    }
    // Looks for the converted files, not for the sources, so a name in the list has pixels that
    // picture() can read. The list may be empty, and the callers either skip or use the sprite.
    static std::vector<std::string> photographs() {
        std::vector<std::string> names;
        for (const char* name : {"astronaut", "camera", "coffee"}) {
            if (std::ifstream(folder_ + "/" + name + ".rgba").good()) names.push_back(name);
        }
        return names;
    }
    static std::string folder_;
};

std::string ZarvelSettings::folder_;

// zvpack gives colour 0 to the 9200 transparent pixels; the library did not, and the files
// differed from byte 555.
TEST_F(ZarvelSettings, PacksTheTransparentSpriteAsZvpackDoesItsFiles) {
    const RgbaPicture sprite = picture("sprite");
    const Bytes from_png = zvpack({}, "sprite.png", folder_);
    // The PNG and the bitmap hold the same pixels, so zvpack must give one result for both. This
    // also allows the loop below to compare against the bitmap.
    EXPECT_TRUE(zvpack({}, "sprite.bmp", folder_) == from_png);
    EXPECT_TRUE(pack(sprite, nullptr) == from_png);
    // 0 to 3 are all the dither modes: -1 and 4 are refused in the test of values out of range.
    for (int dither = 0; dither <= 3; ++dither) {
        SCOPED_TRACE("dither " + std::to_string(dither));
        const Settings settings = new_settings();
        ASSERT_EQ(zarvel_settings_set_int(settings.get(), "dither", dither), ZARVEL_OK);
        EXPECT_TRUE(pack(sprite, settings.get()) ==
                    zvpack({"-dither", std::to_string(dither)}, "sprite.bmp", folder_));
    }
}

TEST_F(ZarvelSettings, PacksPhotographsWithAlphaAsZvpackInEveryDitherModeAndScaled) {
    const std::vector<std::string> names = photographs();
    if (names.empty()) GTEST_SKIP() << "no photographs in " << kPhotos;
    for (const std::string& name : names) {
        const RgbaPicture photo = picture(name);
        // Three scales with four dither modes make 12 packs for a photograph. Each starts from new
        // settings, so nothing carries over from the combination before.
        for (const int scale : {0, 1, 3}) {
            for (int dither = 0; dither <= 3; ++dither) {
                SCOPED_TRACE(name + " scale " + std::to_string(scale) + " dither " +
                             std::to_string(dither));
                const Settings settings = new_settings();
                ASSERT_EQ(zarvel_settings_set_int(settings.get(), "dither", dither), ZARVEL_OK);
                ASSERT_EQ(zarvel_settings_set_int(settings.get(), "scale", scale), ZARVEL_OK);
                const Bytes expected =
                    zvpack({"-dither", std::to_string(dither), "-scale", std::to_string(scale)},
                           name + ".png", folder_);
                EXPECT_TRUE(pack(photo, settings.get()) == expected);
            }
        }
    }
}

// Laid over black, as the calls of 1.0 still pack: colour 0 never appears.
TEST_F(ZarvelSettings, CompositesOverBlackAsTheFirstCallsDo) {
    std::vector<std::string> names = photographs();
    names.push_back("sprite");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const RgbaPicture rgba = picture(name);
        const zarvel_picture source = view(rgba);
        for (const int scale : {0, 2}) {
            // The structure has no initial values of its own; the defaults must be filled in
            // before the scale is changed, or the other fields would be indeterminate.
            zarvel_pack_settings old;
            zarvel_default_pack_settings(&old);
            old.scale = scale;
            Bytes expected(ZARVEL_PACKED_SIZE_MAX);
            std::size_t length = 0;
            ASSERT_EQ(zarvel_pack(nullptr, &source, &old, nullptr, expected.data(), expected.size(),
                                  &length),
                      ZARVEL_OK);
            expected.resize(length);
            // The newer call has to be told to lay the picture over black to match zarvel_pack,
            // because its default keeps transparent pixels apart, as the last check of this test
            // shows.
            const Settings settings = new_settings();
            ASSERT_EQ(zarvel_settings_set_transparency(settings.get(), ZARVEL_OVER_BLACK),
                      ZARVEL_OK);
            ASSERT_EQ(zarvel_settings_set_int(settings.get(), "scale", scale), ZARVEL_OK);
            EXPECT_TRUE(pack(rgba, settings.get()) == expected);
        }
    }
    // The counterpart of the loop above: on the sprite, with its transparent border, the two modes
    // must differ. Otherwise the equalities would also hold if the transparency setting did
    // nothing.
    const Settings settings = new_settings();
    EXPECT_FALSE(pack(picture("sprite"), settings.get()) ==
                 pack(picture("sprite"),
                      [] {
                          // The lambda returns an owning temporary that lives until the end of the
                          // whole expression, so the pointer taken from it stays valid while
                          // pack() runs.
                          zarvel_settings* over_black = nullptr;
                          EXPECT_EQ(zarvel_settings_create(&over_black), ZARVEL_OK);
                          EXPECT_EQ(zarvel_settings_set_transparency(over_black, ZARVEL_OVER_BLACK),
                                    ZARVEL_OK);
                          return Settings(over_black);
                      }()
                          .get()));
}

// The page keeps the pre-processed picture and packs it again when only a packing setting
// changes: the prepared RGBA pixels, packed with the pre-processing settings at their
// defaults, must give the bytes of the source packed with all the settings, transparent
// pixels, filters, scaling, centring and refinement included.
struct SplitCase {
    // Options that change the pixels go in the first list and options that only steer the packing
    // in the second. An option in the wrong list would either be missing from the second pack or
    // be applied to pixels already changed by it.
    std::vector<std::pair<const char*, const char*>> preparing;
    std::vector<std::pair<const char*, const char*>> packing;
};

// In the second case the picture is prepared with scale 2, and the prepared pixels are then packed
// with noise 0 and dither 1 but the default scale. The first case covers the defaults alone.
const SplitCase kSplitCases[] = {
    {{}, {}},
    {{{"scale", "2"}}, {{"noise", "0"}, {"dither", "1"}}},
    {{{"scale", "1"}, {"filter", "3"}, {"gamma", "2.2"}}, {{"centre", "1"}}},
    {{{"filter", "6"}, {"brightness", "70"}, {"grey", "1"}}, {{"weight", "1,2,3,4"}}},
    {{{"scale", "3"}, {"interpolate", "0"}, {"filter", "1"}}, {{"refine", "2"}, {"centre", "3"}}},
};

// Sets the options of the first list and then those of the second, in their order. A refused
// option is reported by name, and the remaining ones are still set.
Settings settings_of(const std::vector<std::pair<const char*, const char*>>& first,
                     const std::vector<std::pair<const char*, const char*>>& second = {}) {
    Settings settings = new_settings();
    for (const auto& options : {first, second}) {
        for (const auto& [name, value] : options) {
            EXPECT_EQ(zarvel_settings_set(settings.get(), name, value), ZARVEL_OK) << name;
        }
    }
    return settings;
}

// Calls the library twice: first with no buffer, to learn the size of the result, then with a
// buffer of exactly 4 bytes a pixel. A prepared picture of 96x64 would need 24576 bytes. The size
// can differ from the source's because the settings may scale it.
RgbaPicture prepared(const RgbaPicture& source, const zarvel_settings* settings) {
    const zarvel_picture view_of_source = view(source);
    RgbaPicture result;
    EXPECT_EQ(zarvel_prepare_picture(&view_of_source, settings, ZARVEL_RGBA8, nullptr, 0,
                                     &result.width, &result.height),
              ZARVEL_OK);
    result.pixels.resize(4 * static_cast<std::size_t>(result.width) * result.height);
    EXPECT_EQ(zarvel_prepare_picture(&view_of_source, settings, ZARVEL_RGBA8, result.pixels.data(),
                                     result.pixels.size(), &result.width, &result.height),
              ZARVEL_OK);
    return result;
}

TEST_F(ZarvelSettings, PacksAPreparedPictureAgainIntoTheBytesOfItsSource) {
    std::vector<std::string> names = photographs();
    names.push_back("sprite");
    for (const std::string& name : names) {
        const RgbaPicture source = picture(name);
        for (const SplitCase& split : kSplitCases) {
            // The subtraction gives the index of the case, which works because split is a
            // reference into the array and not a copy.
            SCOPED_TRACE(name + " case " + std::to_string(&split - kSplitCases));
            // The full settings serve both for preparing and for the direct pack, so the packing
            // options must not disturb the preparation. The second pack gets the packing options
            // alone.
            const Settings all = settings_of(split.preparing, split.packing);
            const Settings packing = settings_of(split.packing);
            EXPECT_TRUE(pack(prepared(source, all.get()), packing.get()) ==
                        pack(source, all.get()));
        }
    }
}

// A value other than the default for each option the library lists, as zvpack's command
// line gives it; a flag is given alone.
struct OptionValue {
    const char* value;
    bool flag;
};
// Has to list exactly the options of the library: one missing here stops the test below at its
// lookup, and one too many makes the final count differ.
const std::map<std::string, OptionValue> kOptionValues = {
    {"palette", {"1", false}}, {"dither", {"1", false}},      {"scale", {"2", false}},
    {"centre", {"2", false}},  {"interpolate", {"0", false}}, {"grey", {"1", true}},
    {"noise", {"90", false}},  {"brightness", {"62", false}}, {"weight", {"3,9,1,4", false}},
    {"gamma", {"1.7", false}}, {"filter", {"4", false}},      {"refine", {"3", false}},
};

// Every option the library takes gives zvpack's bytes for the same option, each after
// scaling is turned on so that the interpolation counts.
TEST_F(ZarvelSettings, TakesEveryOptionOfZvpackByItsName) {
    const RgbaPicture sprite = picture("sprite");
    int count = 0;
    // The names are numbered from 0 without gaps and end with a null pointer, so count is the
    // number of options after the loop.
    for (; zarvel_option_name(count) != nullptr; ++count) {
        const std::string name = zarvel_option_name(count);
        SCOPED_TRACE(name);
        const auto found = kOptionValues.find(name);
        ASSERT_NE(found, kOptionValues.end()) << "no value to test the option with";
        const OptionValue& value = found->second;
        const Settings settings = new_settings();
        // Scale itself is also among the options: it is then set to 1 and afterwards to 2, and
        // zvpack gets "-scale 1 -scale 2", so the later value must win on both sides.
        ASSERT_EQ(zarvel_settings_set(settings.get(), "scale", "1"), ZARVEL_OK);
        const Bytes scaled = pack(sprite, settings.get());
        ASSERT_EQ(zarvel_settings_set(settings.get(), name.c_str(), value.value), ZARVEL_OK);
        std::vector<std::string> options = {"-scale", "1", "-" + name};
        // For "grey" the library gets the value "1" while zvpack gets just "-grey"; for "noise"
        // both get 90.
        if (!value.flag) options.push_back(value.value);
        const Bytes expected = zvpack(options, "sprite.png", folder_);
        EXPECT_TRUE(pack(sprite, settings.get()) == expected);
        // The option must change the bytes of the merely scaled sprite. Without this, a value with
        // no effect would let the comparison above pass even if the option were ignored.
        EXPECT_FALSE(scaled == expected);
    }
    EXPECT_EQ(count, static_cast<int>(kOptionValues.size()));
    EXPECT_EQ(zarvel_option_name(-1), nullptr);
}

TEST_F(ZarvelSettings, RefusesValuesOutOfRangeAndOptionsItDoesNotHave) {
    struct Case {
        const char* option;
        const char* value;
        int code;
    };
    // Text that is not a whole number, such as "3x", an empty value or "inf", counts as out of
    // range just like a number past the limit. Names are taken without the dash of the command
    // line, and a palette file's name is not a value of "palette": files go through
    // zarvel_settings_set_palette_text.
    const Case cases[] = {
        {"palette", "4", ZARVEL_ERROR_RANGE},
        {"dither", "-1", ZARVEL_ERROR_RANGE},
        {"dither", "4", ZARVEL_ERROR_RANGE},
        {"noise", "101", ZARVEL_ERROR_RANGE},
        {"centre", "4", ZARVEL_ERROR_RANGE},
        {"scale", "9", ZARVEL_ERROR_RANGE},
        {"interpolate", "2", ZARVEL_ERROR_RANGE},
        {"brightness", "-3", ZARVEL_ERROR_RANGE},
        {"filter", "8", ZARVEL_ERROR_RANGE},
        {"weight", "1,2,-3,4", ZARVEL_ERROR_RANGE},
        {"gamma", "0", ZARVEL_ERROR_RANGE},
        {"gamma", "1e9", ZARVEL_ERROR_RANGE},
        {"refine", "-1", ZARVEL_ERROR_RANGE},
        {"dither", "3x", ZARVEL_ERROR_RANGE},
        {"grey", "yes", ZARVEL_ERROR_RANGE},
        {"noise", "", ZARVEL_ERROR_RANGE},
        {"gamma", "abc", ZARVEL_ERROR_RANGE},
        {"gamma", "inf", ZARVEL_ERROR_RANGE},
        {"weight", "1,2,x", ZARVEL_ERROR_RANGE},
        {"weight", "1,2,3,4,5", ZARVEL_ERROR_RANGE},
        {"refine", "101", ZARVEL_ERROR_RANGE},
        {"debug", "1", ZARVEL_ERROR_UNKNOWN_OPTION},
        {"palette", "my.gpl", ZARVEL_ERROR_UNKNOWN_OPTION},
        {"-dither", "1", ZARVEL_ERROR_UNKNOWN_OPTION},
        {"nothing", "1", ZARVEL_ERROR_UNKNOWN_OPTION},
    };
    const RgbaPicture sprite = picture("sprite");
    const Bytes defaults = pack(sprite, nullptr);
    // One object takes all the refused calls, so the comparison with the default bytes further
    // down shows whether any of them left a trace.
    const Settings settings = new_settings();
    for (const Case& c : cases) {
        EXPECT_EQ(zarvel_settings_set(settings.get(), c.option, c.value), c.code)
            << c.option << " " << c.value;
    }
    EXPECT_EQ(zarvel_settings_set_transparency(settings.get(), 2), ZARVEL_ERROR_RANGE);
    EXPECT_EQ(zarvel_settings_set_threads(settings.get(), -1), ZARVEL_ERROR_RANGE);
    EXPECT_EQ(zarvel_settings_set(settings.get(), "dither", nullptr), ZARVEL_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(zarvel_settings_set(nullptr, "dither", "1"), ZARVEL_ERROR_NULL_ARGUMENT);
    // 12345 stands for a code the library does not define; its text must differ from that of a
    // real error.
    EXPECT_STRNE(zarvel_error_text(ZARVEL_ERROR_RANGE), zarvel_error_text(12345));
    // Refused values leave the settings as they were.
    EXPECT_TRUE(pack(sprite, settings.get()) == defaults);
    // Unlike the flag on the command line, "grey" can be turned off again here, and that must lead
    // back to the default bytes.
    ASSERT_EQ(zarvel_settings_set(settings.get(), "grey", "1"), ZARVEL_OK);
    ASSERT_EQ(zarvel_settings_set(settings.get(), "grey", "0"), ZARVEL_OK);
    EXPECT_TRUE(pack(sprite, settings.get()) == defaults);
}

TEST_F(ZarvelSettings, TakesPaletteFilesAsTextAndPalettesAsColours) {
    std::string text = "GIMP Palette\n";
    Bytes colours;
    // Fifteen colours, numbered from 1 because colour 0 is not part of the list. The formulas stay
    // within a byte: entry 1 gives 17, 242, 1 and entry 15 gives 255, 60, 225.
    for (int entry = 1; entry < 16; ++entry) {
        const int rgb[3] = {entry * 17, 255 - entry * 13, entry * entry};
        text += std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " +
                std::to_string(rgb[2]) + "\n";
        colours.insert(colours.end(),
                       {static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                        static_cast<std::uint8_t>(rgb[2])});
    }
    write_file(folder_ + "/own.gpl", text);
    const Bytes expected = zvpack({"-palette", "own.gpl"}, "sprite.png", folder_);
    const RgbaPicture sprite = picture("sprite");
    const Settings from_text = new_settings();
    // The name goes with the text since the library does not open the file itself. The message
    // buffer may be null with size 0 when the caller wants no text.
    ASSERT_EQ(zarvel_settings_set_palette_text(from_text.get(), text.data(), text.size(), "own.gpl",
                                               nullptr, 0),
              ZARVEL_OK);
    EXPECT_TRUE(pack(sprite, from_text.get()) == expected);
    const Settings from_colours = new_settings();
    // The last argument counts colours, not bytes: 15 colours are 45 bytes.
    ASSERT_EQ(zarvel_settings_set_palette_colours(from_colours.get(), colours.data(), 15),
              ZARVEL_OK);
    EXPECT_TRUE(pack(sprite, from_colours.get()) == expected);
    // With sixteen colours the first one is colour 0. Black there must give the same file as the
    // fifteen alone, which take the places from 1 on.
    Bytes sixteen = {0, 0, 0};
    sixteen.insert(sixteen.end(), colours.begin(), colours.end());
    ASSERT_EQ(zarvel_settings_set_palette_colours(from_colours.get(), sixteen.data(), 16),
              ZARVEL_OK);
    EXPECT_TRUE(pack(sprite, from_colours.get()) == expected);
    // No colours at all brings the built-in palette back.
    ASSERT_EQ(zarvel_settings_set_palette_colours(from_colours.get(), nullptr, 0), ZARVEL_OK);
    EXPECT_TRUE(pack(sprite, from_colours.get()) == pack(sprite, nullptr));
    EXPECT_EQ(zarvel_settings_set_palette_colours(from_colours.get(), colours.data(), 1),
              ZARVEL_ERROR_PALETTE);
    // Seventeen colours would be 51 bytes, but the buffer holds 45, so the count has to be refused
    // before the colours are read.
    EXPECT_EQ(zarvel_settings_set_palette_colours(from_colours.get(), colours.data(), 17),
              ZARVEL_ERROR_PALETTE);

    // A file zvpack refuses is refused with the line zvpack prints for it.
    const std::string broken = "GIMP Palette\n1 2 3\nnot a colour\n";
    write_file(folder_ + "/broken.gpl", broken);
    const ProcessResult run =
        run_program(ZVPACK_PATH, {"-palette", "broken.gpl", "sprite.png,out.zv"}, folder_);
    char message[200];
    EXPECT_EQ(zarvel_settings_set_palette_text(from_text.get(), broken.data(), broken.size(),
                                               "broken.gpl", message, sizeof message),
              ZARVEL_ERROR_PALETTE);
    EXPECT_NE(run.output.find(std::string(message) + "\n"), std::string::npos) << run.output;
    // A message that does not fit is cut and still terminated: 8 bytes hold its first 7 characters
    // and the closing zero.
    char short_message[8];
    EXPECT_EQ(zarvel_settings_set_palette_text(from_text.get(), broken.data(), broken.size(),
                                               "broken.gpl", short_message, sizeof short_message),
              ZARVEL_ERROR_PALETTE);
    EXPECT_EQ(std::string(short_message), std::string(message, 7));
    // The refused texts must leave the earlier palette in force.
    EXPECT_TRUE(pack(sprite, from_text.get()) == expected);
}

struct Reports {
    std::vector<int> percents;
    int stop_at = -1;  // the report that asks to stop, or none
};

// Records the percentage and returns 1 to stop the pack or 0 to go on. The report just added has
// the index size - 1, so stop_at 0 stops at the very first one, and the default of -1 matches
// none. The user pointer must be the Reports given to zarvel_settings_set_progress.
int record_progress(void* user, int percent) {
    Reports& reports = *static_cast<Reports*>(user);
    reports.percents.push_back(percent);
    return static_cast<int>(reports.percents.size()) - 1 == reports.stop_at;
}

TEST_F(ZarvelSettings, ReportsProgressAndStopsWhenAsked) {
    const std::vector<std::string> names = photographs();
    const RgbaPicture photo = picture(names.empty() ? "sprite" : names.front());
    // Packed without a callback, as the measure that watching the progress does not change the
    // output.
    const Bytes expected = pack(photo, nullptr);
    Reports reports;
    const Settings settings = new_settings();
    ASSERT_EQ(zarvel_settings_set_progress(settings.get(), record_progress, &reports), ZARVEL_OK);
    // Changing an option and putting it back after the callback was set must neither drop the
    // callback nor leave the bytes changed.
    ASSERT_EQ(zarvel_settings_set(settings.get(), "filter", "1"), ZARVEL_OK);
    ASSERT_EQ(zarvel_settings_set(settings.get(), "filter", "0"), ZARVEL_OK);
    EXPECT_TRUE(pack(photo, settings.get()) == expected);
    // Three reports ensure that both stops below, at the first and second report, come before the
    // final 100. It is an ASSERT because front() and back() need a list that is not empty.
    ASSERT_GE(reports.percents.size(), 3u);
    EXPECT_EQ(reports.percents.front(), 0);
    EXPECT_EQ(reports.percents.back(), 100);
    for (std::size_t i = 1; i < reports.percents.size(); ++i)
        EXPECT_LT(reports.percents[i - 1], reports.percents[i]);

    for (const int stop_at : {0, 1}) {
        SCOPED_TRACE("stopped at report " + std::to_string(stop_at));
        Reports stopping{{}, stop_at};
        // Replaces the pointer to the previous Reports. The settings keep pointing at this
        // iteration's object, so they must not be used for another pack after it is gone unless
        // the callback is set again.
        ASSERT_EQ(zarvel_settings_set_progress(settings.get(), record_progress, &stopping),
                  ZARVEL_OK);
        // The buffer, the length and the noise seed start with recognisable values, because a
        // stopped pack must leave all three untouched.
        Bytes output(ZARVEL_PACKED_SIZE_MAX, 0xA5);
        std::size_t length = 12345;
        const zarvel_picture source = view(photo);
        zarvel_noise noise = {77};
        EXPECT_EQ(zarvel_pack_picture(nullptr, &source, settings.get(), &noise, output.data(),
                                      output.size(), &length),
                  ZARVEL_ERROR_STOPPED);
        EXPECT_EQ(length, 12345u);
        EXPECT_EQ(noise.seed, 77u);
        EXPECT_EQ(output, Bytes(ZARVEL_PACKED_SIZE_MAX, 0xA5));
        // No report may follow the one that asked to stop: stopping at index 1 leaves exactly 2
        // entries.
        EXPECT_EQ(stopping.percents.size(), static_cast<std::size_t>(stop_at) + 1);
    }
}

struct Previews {
    std::vector<Bytes> files;
    std::vector<int> passes;
};

// Copies the bytes, so that the screens can be compared after the pack has returned. Entry i of
// files belongs to entry i of passes.
void record_preview(void* user, const std::uint8_t* data, std::size_t length, int passes_done) {
    auto& previews = *static_cast<Previews*>(user);
    previews.files.emplace_back(data, data + length);
    previews.passes.push_back(passes_done);
}

// The refinement shows the screen before its first pass (the packing itself) and after each,
// the last being the output; without "refine" nothing is shown.
TEST_F(ZarvelSettings, ShowsTheRefinedScreenAfterEachPass) {
    const std::vector<std::string> names = photographs();
    const RgbaPicture photo = picture(names.empty() ? "sprite" : names.front());
    const Settings settings = new_settings();
    ASSERT_EQ(zarvel_settings_set(settings.get(), "scale", "1"), ZARVEL_OK);
    // Packed before refinement is turned on; the first preview must later equal these bytes.
    const Bytes packed = pack(photo, settings.get());
    Previews previews;
    ASSERT_EQ(zarvel_settings_set_refined(settings.get(), record_preview, &previews), ZARVEL_OK);
    EXPECT_TRUE(pack(photo, settings.get()) == packed);
    // The callback is set by now but "refine" is not, so it must not have been called.
    EXPECT_TRUE(previews.files.empty());
    ASSERT_EQ(zarvel_settings_set(settings.get(), "refine", "3"), ZARVEL_OK);
    const Bytes refined = pack(photo, settings.get());
    // The screen before the first pass and at least one after it. The exact number is left open,
    // though "refine" is 3.
    ASSERT_GE(previews.files.size(), 2u);
    EXPECT_TRUE(previews.files.front() == packed);
    EXPECT_TRUE(previews.files.back() == refined);
    // Shows that the refinement really changed the file; otherwise the first and last preview
    // could be the same bytes without being noticed.
    EXPECT_FALSE(refined == packed);
    for (std::size_t i = 0; i < previews.passes.size(); ++i)
        EXPECT_EQ(previews.passes[i], static_cast<int>(i));
    EXPECT_EQ(zarvel_settings_set_refined(nullptr, record_preview, nullptr),
              ZARVEL_ERROR_NULL_ARGUMENT);
}

// Unpacking into the bytes it reads gave a wrong picture with ZARVEL_OK.
TEST(ZarvelSafety, RefusesToUnpackIntoTheBytesItReads) {
    // Room for a 240x160 picture at one byte a pixel, 38400 bytes, followed by 10240 bytes of
    // packed data.
    Bytes buffer(240 * 160 + 10240, 0x11);
    int width = 0;
    int height = 0;
    for (const std::size_t offset : {std::size_t{0}, std::size_t{100}}) {
        EXPECT_EQ(zarvel_unpack(buffer.data() + offset, 10240, buffer.data(), buffer.size(), &width,
                                &height),
                  ZARVEL_ERROR_OVERLAP);
    }
    // The input now begins at byte 38400, exactly where the output ends. Regions that only touch
    // do not overlap, so this call must succeed.
    EXPECT_EQ(
        zarvel_unpack(buffer.data() + 240 * 160, 10240, buffer.data(), 240 * 160, &width, &height),
        ZARVEL_OK);
}

// (height - 1) * stride beyond any address: this crashed reading the second row.
TEST(ZarvelSafety, RefusesStridesThatReachBeyondMemory) {
    const std::uint8_t pixels[8] = {};
    // The highest bit of size_t alone, 2 to the power of 63 where size_t has 64 bits.
    const std::size_t huge = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
    // With two rows the second starts one stride after the first. For the largest stride, adding
    // the 4 bytes of that row wraps round to 3, so a check that just compares the sum with a limit
    // would take it for a small picture.
    for (const std::size_t stride : {huge, std::numeric_limits<std::size_t>::max()}) {
        const zarvel_picture picture = {pixels, 1, 2, stride, ZARVEL_RGBA8};
        Bytes output(ZARVEL_PACKED_SIZE_MAX);
        std::size_t length = 0;
        EXPECT_EQ(zarvel_pack_picture(nullptr, &picture, nullptr, nullptr, output.data(),
                                      output.size(), &length),
                  ZARVEL_ERROR_STRIDE);
        int width = 0;
        int height = 0;
        EXPECT_EQ(zarvel_prepare_picture(&picture, nullptr, ZARVEL_RGB8, output.data(),
                                         output.size(), &width, &height),
                  ZARVEL_ERROR_STRIDE);
    }
    // One row reads no stride at all.
    const zarvel_picture one_row = {pixels, 2, 1, huge, ZARVEL_RGBA8};
    Bytes output(ZARVEL_PACKED_SIZE_MAX);
    std::size_t length = 0;
    EXPECT_EQ(zarvel_pack_picture(nullptr, &one_row, nullptr, nullptr, output.data(), output.size(),
                                  &length),
              ZARVEL_OK);
}

// The first pack holds the packer inside its progress callback until the second, on
// another thread, has been refused; then it finishes with the bytes of a pack alone.
struct HeldPack {
    // The packing thread sets this once its callback runs, which means that the packer is in use.
    std::atomic<bool> inside{false};
    // The test's own thread sets this after its attempt on the same packer, and it lets the
    // callback go on.
    std::atomic<bool> refused{false};
};

// Waits at the first report until the other thread is done. Later reports find the flag already
// set and return at once. The result 0 lets the pack continue to its end.
int hold_until_refused(void* user, int) {
    HeldPack& held = *static_cast<HeldPack*>(user);
    held.inside.store(true);
    while (!held.refused.load())
        std::this_thread::yield();
    return 0;
}

TEST(ZarvelSafety, RefusesAPackerInUseOnAnotherThread) {
    RgbaPicture picture{Bytes(64 * 48 * 4), 64, 48};
    // One row is 64 * 4 = 256 bytes, so i / 256 is the row number. Without it i * 7 would repeat
    // every 256 bytes and all rows would be equal.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const Bytes alone = pack(picture, nullptr);
    zarvel_packer* packer = nullptr;
    ASSERT_EQ(zarvel_packer_create(&packer), ZARVEL_OK);
    HeldPack held;
    zarvel_settings* settings = nullptr;
    ASSERT_EQ(zarvel_settings_create(&settings), ZARVEL_OK);
    ASSERT_EQ(zarvel_settings_set_progress(settings, hold_until_refused, &held), ZARVEL_OK);
    Bytes first;
    // The thread uses the picture, settings, packer and result by reference, so they must stay
    // alive and first must not be read until join().
    std::thread holder([&] { first = pack(picture, settings, packer); });
    // Trying the packer before the callback runs could find it still free, and the second call
    // would then not be refused.
    while (!held.inside.load())
        std::this_thread::yield();
    Bytes output(ZARVEL_PACKED_SIZE_MAX);
    std::size_t length = 0;
    const zarvel_picture source = view(picture);
    // An EXPECT, because an ASSERT that returned here would destroy a thread that was not joined,
    // which ends the whole program, and would leave the callback waiting.
    EXPECT_EQ(zarvel_pack_picture(packer, &source, nullptr, nullptr, output.data(), output.size(),
                                  &length),
              ZARVEL_ERROR_BUSY);
    held.refused.store(true);
    holder.join();
    EXPECT_TRUE(first == alone);
    // The refusal must not spoil the packer: it is free again after the join and gives the same
    // bytes as a pack without one.
    EXPECT_TRUE(pack(picture, nullptr, packer) == alone);
    zarvel_settings_destroy(settings);
    zarvel_packer_destroy(packer);
}

}  // namespace
