// Pictures streamed row by row against the same pictures held whole: -debug keeps the whole
// picture for its stage bitmaps, so a run with it is the definition a run without it must
// match byte for byte, over every kind of file, setting and size around the boxes. And a
// picture far larger than the memory it is allowed scales all the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";
const char* const kConvert = "/usr/bin/convert";

bool tools_available() {
    return fs::exists(kConvert) && run_program(kPython, {"-c", "import PIL"}).status == 0;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

class StreamingTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tools_available()) return;
        const std::string folder = make_temp_directory();
        const ProcessResult made = run_program(
            kPython, {ZV_SOURCE_DIR "/tests/make_stream_pictures.py", folder, kConvert});
        if (made.status != 0) {
            ADD_FAILURE() << made.errors;
            fs::remove_all(folder);
            return;
        }
        pictures_ = folder;
        for (const std::string& name : directory_names(pictures_)) {
            if (name != "source.png") names_.push_back(name);
        }
    }
    static void TearDownTestSuite() {
        if (!pictures_.empty()) fs::remove_all(pictures_);
        pictures_.clear();
        names_.clear();
    }

    // Every picture converted in one run in directory, each to <name>.zv.
    static ProcessResult convert_all(const std::string& directory,
                                     std::vector<std::string> arguments) {
        for (const std::string& name : names_) {
            arguments.push_back(pictures_ + "/" + name + "," + name + ".zv");
        }
        return run_program(ZVPACK_PATH, arguments, directory);
    }

    // The folder of the pictures (empty without the tools to make them) and their names.
    inline static std::string pictures_;
    inline static std::vector<std::string> names_;
};

TEST_F(StreamingTest, EverySettingGivesTheBytesOfTheWholePicture) {
    if (pictures_.empty()) GTEST_SKIP() << "needs Pillow and ImageMagick";
    const std::vector<std::string> settings = {
        "-scale 1",
        "-scale 2 -interpolate 0",
        "-scale 3",
        "-scale 1 -interpolate 0 -filter 2",
        "",
        "-filter 4",
        "-gamma 1.8 -brightness 30 -grey -scale 3",
        "-gamma 0.6 -interpolate 0 -scale 2 -grey",
        "-centre 1",
        "-centre 3 -scale 2 -filter 6",
        "-centre 2 -brightness 80 -filter 7",
    };
    for (const std::string& setting : settings) {
        SCOPED_TRACE(setting);
        const ScratchDirectory whole = make_scratch_directory();
        const ScratchDirectory streamed = make_scratch_directory();
        std::vector<std::string> arguments = split_words(setting);
        const ProcessResult streamed_run = convert_all(*streamed, arguments);
        arguments.push_back("-debug");
        const ProcessResult whole_run = convert_all(*whole, arguments);
        ASSERT_EQ(streamed_run.status, 0);
        EXPECT_EQ(streamed_run.output, whole_run.output);
        EXPECT_EQ(streamed_run.errors, whole_run.errors);
        int compared = 0;
        for (const std::string& name : directory_names(*streamed)) {
            ASSERT_TRUE(name.ends_with(".zv")) << name;
            EXPECT_TRUE(read_file(*streamed + "/" + name) == read_file(*whole + "/" + name))
                << name;
            ++compared;
        }
        // Every picture but the ones cut short.
        EXPECT_EQ(compared + 6, static_cast<int>(names_.size()));
    }
}

// The bitmap corpus, valid and broken alike, run-length pictures with their deltas and
// absolute runs among them: the same messages and the same bytes streamed as held whole.
TEST(StreamingCorpus, TheBitmapSuiteGivesTheBytesOfTheWholePicture) {
    const std::string corpus = ZV_SHARED_DIR "/bmpsuite";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "needs the shared bmpsuite folder";
    std::vector<std::string> files;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const std::string& name : directory_names(corpus + "/" + folder)) {
            if (!name.ends_with(".bmp")) continue;
            files.push_back(corpus + "/" + folder + "/" + name + "," + folder + "_" + name + ".zv");
        }
    }
    for (const char* setting : {"-scale 1", "-scale 3 -interpolate 0 -filter 6", "-filter 2"}) {
        SCOPED_TRACE(setting);
        const ScratchDirectory whole = make_scratch_directory();
        const ScratchDirectory streamed = make_scratch_directory();
        std::vector<std::string> arguments = split_words(setting);
        arguments.insert(arguments.end(), files.begin(), files.end());
        const ProcessResult streamed_run = run_program(ZVPACK_PATH, arguments, *streamed);
        arguments.push_back("-debug");
        const ProcessResult whole_run = run_program(ZVPACK_PATH, arguments, *whole);
        EXPECT_EQ(streamed_run.output, whole_run.output);
        const std::vector<std::string> written = directory_names(*streamed);
        EXPECT_GT(written.size(), 60u);
        for (const std::string& name : written) {
            EXPECT_TRUE(read_file(*streamed + "/" + name) == read_file(*whole + "/" + name))
                << name;
        }
    }
}

// The files cut short fail at loading, before any stage speaks, as they always have.
TEST_F(StreamingTest, FilesCutShortFailAtLoading) {
    if (pictures_.empty()) GTEST_SKIP() << "needs Pillow and ImageMagick";
    const ScratchDirectory directory = make_scratch_directory();
    const ProcessResult run = convert_all(*directory, {"-scale", "1", "-gamma", "2"});
    for (const std::string& name : names_) {
        if (!name.starts_with("cut")) continue;
        const std::string expected = "Converting " + pictures_ + "/" + name + " to " + name +
                                     ".zv...\n Loading bitmap file... FAILED: Read error\n";
        EXPECT_NE(run.output.find(expected), std::string::npos) << name << "\n" << run.output;
    }
}

// A 24-bit bitmap of 20000x20000 pixels (1.2 GB, a sparse file of black rows), in either
// row order, scaled within an address space of 160 MB: it gives the bytes of a small black
// square scaled to the same box.
TEST(StreamingMemory, APictureFarBeyondTheMemoryLimitScales) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit cannot hold the sanitizer";
    const ScratchDirectory directory = make_scratch_directory();
    const auto black_square = [&](const std::string& name, std::int32_t side, bool top_down) {
        BmpFields fields = truecolour_fields(1, 1, {0, 0, 0});
        fields.width = side;
        fields.height = top_down ? -side : side;
        fields.rows.clear();
        write_file(*directory + "/" + name, build_bmp(fields));
        fs::resize_file(*directory + "/" + name, 54 + std::uintmax_t{3} * side * side);
    };
    black_square("bottom_up.bmp", 20000, false);
    black_square("top_down.bmp", 20000, true);
    black_square("small.bmp", 200, false);
    for (const char* setting : {"1", "3"}) {
        SCOPED_TRACE(setting);
        const ProcessResult limited =
            run_after("ulimit -v 160000", ZVPACK_PATH,
                      {"-scale", setting, "-filter", "1", "bottom_up.bmp,bottom_up.zv",
                       "top_down.bmp,top_down.zv"},
                      *directory);
        const ProcessResult small = run_program(
            ZVPACK_PATH, {"-scale", setting, "-filter", "1", "small.bmp,small.zv"}, *directory);
        ASSERT_EQ(limited.status, 0);
        EXPECT_EQ(limited.output.find("FAILED"), std::string::npos) << limited.output;
        ASSERT_EQ(small.status, 0);
        const std::string expected = read_file(*directory + "/small.zv");
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(read_file(*directory + "/bottom_up.zv") == expected);
        EXPECT_TRUE(read_file(*directory + "/top_down.zv") == expected);
    }
}

}  // namespace
