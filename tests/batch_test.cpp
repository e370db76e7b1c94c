// zvpack converting many files in one run on several threads: the bytes, the console text
// and the order of the outputs of a run that converts one file after another.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pictures/bitmap.h"
#include "common/screen_image.h"
#include "support/files.h"
#include "support/pillow.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInWorkLine[] = "zvpack: ";

// A colourful 24-bit picture, different for each seed.
void make_bitmap(const std::string& path, int width, int height, int seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            pixel[0] = static_cast<std::uint8_t>(3 * x + seed);
            pixel[1] = static_cast<std::uint8_t>(255 - 5 * y + 7 * seed);
            pixel[2] = static_cast<std::uint8_t>(x * y / 7 + 31 * seed);
        }
    }
    ASSERT_EQ(write_bitmap(path.c_str(), 24, 0, width, width, height, pixels.data(), nullptr), 0);
}

// Every file of the directory with its permission bits and its bytes.
std::vector<std::pair<std::string, std::string>> contents(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : directory_names(directory)) {
        const std::string path = directory + "/" + name;
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        files.emplace_back(name, std::to_string(status.st_mode & 07777) + " " + read_file(path));
    }
    return files;
}

// Standard error without the counts of files in work; the largest in *in_work.
std::string without_in_work_count(std::string errors, int* in_work) {
    const std::string marker = "files in work at once at most\n";
    for (std::size_t end = errors.find(marker); end != std::string::npos;
         end = errors.find(marker)) {
        const std::size_t start = errors.rfind(kInWorkLine, end);
        *in_work = std::max(*in_work, std::stoi(errors.substr(start + sizeof kInWorkLine - 1)));
        errors.erase(start, end + marker.size() - start);
    }
    return errors;
}

// A run in folder against the run of one file after another: the same standard output, the
// same standard error besides the count of files in work (the largest in *most_in_work), and
// the same files with the same bytes and permissions.
void expect_run_of_one_after_another(const ProcessResult& result, const ProcessResult& expected,
                                     const std::vector<std::pair<std::string, std::string>>& files,
                                     const std::string& folder, int* most_in_work) {
    int in_work = 0;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_in_work_count(result.errors, &in_work), expected.errors);
    EXPECT_EQ(result.output, expected.output);
    EXPECT_TRUE(contents(folder) == files);
    *most_in_work = std::max(*most_in_work, in_work);
}

class BatchTest : public testing::Test {
protected:
    void SetUp() override {
        directory_ = make_temp_directory();
        fs::create_directory(sources());
        make_bitmap(sources() + "/wide.bmp", 700, 500, 1);  // cut to the screen, with a hint
        make_bitmap(sources() + "/screen.bmp", 480, 640, 2);
        make_bitmap(sources() + "/tiny.bmp", 33, 17, 3);
        make_bitmap(sources() + "/pic.bmp", 240, 160, 4);
        write_file(sources() + "/broken.bmp", "BM not a bitmap");
        // 40000x40000 pixels, refused for want of memory from its header: a file that runs
        // out of memory beside others, tried again alone, and failing as it fails alone.
        std::string huge = read_file(sources() + "/tiny.bmp").substr(0, 54);
        huge.replace(18, 8, std::string("\x40\x9C\x00\x00\x40\x9C\x00\x00", 8));
        write_file(sources() + "/huge.bmp", huge);
        if (pillow_available()) {
            ASSERT_TRUE(
                make_with_pillow("p.resize((130, 90)).save(path)", sources() + "/clear.png"));
            ASSERT_TRUE(make_with_pillow("p.convert('RGB').resize((300, 200)).save(path, 'JPEG')",
                                         sources() + "/photo.jpg"));
            // pic.png derives the destination pic.bmp has just written.
            ASSERT_TRUE(make_with_pillow("p.convert('RGB').save(path)", sources() + "/pic.png"));
        }
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string sources() const { return directory_ + "/sources"; }

    // A fresh copy of the sources, converted in one run and then again over that run's
    // outputs, one with other permissions; the texts of both runs, with the copy's directory
    // (derived destinations are named with it) read as DIR. A file that zvpack did not
    // write has a derived destination's name, and one destination is a device.
    ProcessResult run_in_copy(const std::string& name, const std::string& environment) const {
        const std::string copy = directory_ + "/" + name;
        fs::copy(sources(), copy);
        write_file(copy + "/screen.zv", "not a screen file");
        std::vector<std::string> arguments = {"wide.bmp",         "tiny.bmp", "broken.bmp",
                                              "screen.bmp",       "huge.bmp", "missing.bmp",
                                              "pic.bmp,same1.zv", "pic.bmp",  "tiny.bmp,/dev/null"};
        for (const char* file : {"clear.png", "photo.jpg", "pic.png"})
            if (fs::exists(copy + "/" + file)) arguments.push_back(file);
        for (const char* file : {"screen.bmp,same2.zv", "tiny.bmp,same3.zv", "wide.bmp,same4.zv"})
            arguments.push_back(file);
        ProcessResult result = run_after(environment, ZVPACK_PATH, arguments, copy);
        fs::permissions(copy + "/same1.zv",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const ProcessResult again = run_after(environment, ZVPACK_PATH, arguments, copy);
        result.status = std::max(result.status, again.status);
        result.output += "-- again --\n" + again.output;
        result.errors += "-- again --\n" + again.errors;
        for (std::string* text : {&result.output, &result.errors}) {
            for (std::size_t at = text->find(copy); at != std::string::npos; at = text->find(copy))
                text->replace(at, copy.size(), "DIR");
        }
        return result;
    }

    std::string directory_;
};

// Many runs, each against the run of one file after another: the same files with the same
// bytes and permissions, the same standard output and standard error, on new destinations
// and over existing ones, and at least one run in which files were in work together.
TEST_F(BatchTest, ManyFilesAtOnceGiveTheBytesAndTextOfOneAfterAnother) {
    const ProcessResult expected = run_in_copy("one", "export ZVPACK_THREADS=1");
    ASSERT_EQ(expected.status, 0);
    EXPECT_NE(expected.errors.find("files failed"), std::string::npos) << expected.errors;
    const auto expected_files = contents(directory_ + "/one");
    int most_in_work = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const std::string name = "run" + std::to_string(run);
        const ProcessResult result =
            run_in_copy(name, "export ZVPACK_SHOW_FILES_IN_WORK=1; export ZVPACK_THREADS=" +
                                  std::to_string(2 + run % 4));
        expect_run_of_one_after_another(result, expected, expected_files, directory_ + "/" + name,
                                        &most_in_work);
        fs::remove_all(directory_ + "/" + name);
    }
    EXPECT_GE(most_in_work, 2);
}

// -debug and ZVPACK_THREADS=1 convert one file after another: no count of files in work.
TEST_F(BatchTest, DebugAndOneThreadConvertOneFileAfterAnother) {
    for (const char* environment : {"export ZVPACK_THREADS=1", "true"}) {
        const std::string copy = directory_ + "/" + (environment[0] == 'e' ? "one" : "debug");
        fs::copy(sources(), copy);
        std::vector<std::string> arguments = {"tiny.bmp", "pic.bmp"};
        if (environment[0] != 'e') arguments.insert(arguments.begin(), "-debug");
        const ProcessResult result =
            run_after(std::string(environment) + "; export ZVPACK_SHOW_FILES_IN_WORK=1",
                      ZVPACK_PATH, arguments, copy);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors.find("in work"), std::string::npos) << result.errors;
    }
}

// Under a low limit of open files, where converting one file after another still reads and
// writes every file, a run that converts several at once does too, with the same outputs.
TEST_F(BatchTest, ALowLimitOfOpenFilesStillReadsEveryFile) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 30; ++i)  // sources long enough to read that several are open at once
        arguments.push_back("screen.bmp,screen" + std::to_string(i) + ".zv");
    std::vector<ProcessResult> results;
    std::vector<std::vector<std::pair<std::string, std::string>>> files;
    for (const char* environment : {"ulimit -n 10; export ZVPACK_THREADS=1", "ulimit -n 10"}) {
        const std::string copy = directory_ + "/copy";
        fs::copy(sources(), copy);
        results.push_back(run_after(environment, ZVPACK_PATH, arguments, copy));
        files.push_back(contents(copy));
        fs::remove_all(copy);
    }
    EXPECT_EQ(results[0].output.find("FAILED"), std::string::npos) << results[0].output;
    EXPECT_EQ(results[1].output, results[0].output);
    EXPECT_TRUE(files[1] == files[0]);
}

// A source that an earlier file of the run writes is read after it is written, however the
// two names are spelt: the run converts one file after another.
TEST_F(BatchTest, ASourceWrittenEarlierInTheRunIsReadAfterIt) {
    const std::vector<std::vector<std::string>> cases = {
        {"pic.bmp,later.bmp", "tiny.bmp", "later.bmp"},
        {"tiny.bmp", "pic.bmp", "./sub/../pic.zv"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::vector<ProcessResult> results;
        for (const char* environment : {"export ZVPACK_THREADS=1", "true"}) {
            const std::string copy = directory_ + "/copy";
            fs::copy(sources(), copy);
            fs::create_directory(copy + "/sub");
            make_bitmap(copy + "/later.bmp", 50, 40, 5);
            results.push_back(run_after(environment, ZVPACK_PATH, arguments, copy));
            fs::remove_all(copy);
        }
        EXPECT_EQ(results[1].output, results[0].output);
        EXPECT_NE(results[0].output.find("FAILED"), std::string::npos) << results[0].output;
    }
}

struct BatchInterruption {
    const char* name;
    int signal;
    bool over_earlier_outputs;  // every destination holds an earlier, smaller output
};

void PrintTo(const BatchInterruption& interruption, std::ostream* stream) {
    *stream << interruption.name;
}

class BatchInterrupted : public BatchTest, public testing::WithParamInterface<BatchInterruption> {};

std::string numbered(int number) {
    std::string name = "out" + std::to_string(1000 + number).substr(1) + ".zv";
    return name;
}

bool whole_screen(const std::string& path) {
    std::error_code error;  // a name may go while the run works
    return fs::file_size(path, error) == kScreenTiles * kTileBytes;
}

// The outputs of the interrupted run: files of a whole screen.
std::size_t whole_screens(const std::vector<std::string>& names, const std::string& directory) {
    return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [&](auto& name) {
        return whole_screen(directory + "/" + name);
    }));
}

// A run interrupted while many files are in work leaves complete outputs only, and they are
// the first of the command line: a prefix of the outputs of the run, never fewer than were
// there at the signal. Over earlier outputs (one tile each), the rest keep the earlier
// ones and no temporary is left.
TEST_P(BatchInterrupted, LeavesAPrefixOfCompleteOutputs) {
    const BatchInterruption& interruption = GetParam();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a caught signal's handler at its own later points, even where the
    // thread holds the signal (InterruptionsHeld), so a signal between the hidden name that
    // replaces an earlier output and its record could leave that name behind. New names get
    // no hidden name: the handler then has nothing to remove, and that case runs under it too.
    // (It once seemed to leave fewer outputs than were there at the signal; the handler
    // removes nothing but recorded hidden names, and the test neither counted the outputs at
    // the signal nor saw when its wait for the first ones ran out: now it does both.)
    if (interruption.over_earlier_outputs) GTEST_SKIP() << "handlers run where signals are held";
#endif
    constexpr int kFiles = 400;
    std::vector<std::string> arguments = {"-refine", "2"};
    for (int i = 0; i < kFiles; ++i)
        arguments.push_back("sources/screen.bmp," + numbered(i));
    if (interruption.over_earlier_outputs) {
        ASSERT_EQ(run_program(ZVPACK_PATH, {"sources/tiny.bmp,earlier.zv"}, directory_).status, 0);
        for (int i = 0; i < kFiles; ++i)
            fs::copy_file(directory_ + "/earlier.zv", directory_ + "/" + numbered(i));
        fs::remove(directory_ + "/earlier.zv");
    }
    const std::vector<std::string> before = directory_names(directory_);
    RunningProgram running = start_program(ZVPACK_PATH, arguments, directory_);
    // Interrupted once a few outputs are there, while later files are in work (under the
    // sanitizers the first outputs take tens of seconds).
    const auto first_outputs_there = [&] { return whole_screen(directory_ + "/" + numbered(3)); };
    for (int poll = 0; poll < 600000 && !first_outputs_there(); ++poll)
        usleep(200);
    const bool in_time = first_outputs_there();
    const std::size_t at_signal = whole_screens(directory_names(directory_), directory_);
    kill(running.pid, interruption.signal);
    const ProcessResult result = finish_program(running);
    ASSERT_TRUE(in_time) << "the first outputs took over two minutes";
    EXPECT_EQ(result.signal, interruption.signal);
    std::vector<std::string> names = directory_names(directory_);
    if (interruption.over_earlier_outputs) {
        EXPECT_EQ(names, before);
    }
    names.erase(std::find(names.begin(), names.end(), "sources"));
    const std::size_t done = whole_screens(names, directory_);
    EXPECT_GE(done, at_signal);
    EXPECT_LT(done, static_cast<std::size_t>(kFiles));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], numbered(static_cast<int>(i)));
        EXPECT_EQ(fs::file_size(directory_ + "/" + names[i]),
                  i < done ? kScreenTiles * kTileBytes : kTileBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BatchInterrupted,
    testing::Values(BatchInterruption{"Interrupt", SIGINT, false},
                    BatchInterruption{"Terminate", SIGTERM, false},
                    BatchInterruption{"InterruptOverEarlierOutputs", SIGINT, true},
                    BatchInterruption{"TerminateOverEarlierOutputs", SIGTERM, true}),
    [](const testing::TestParamInfo<BatchInterruption>& info) {
        return std::string(info.param.name);
    });

// Six pictures held whole while they load (GIFs of 4000x4000, 64 MB each once decoded), and
// a small one among them, under an address-space limit that holds one of them but not all at
// once: files that ran out of memory beside others are tried again alone at their turn, so
// each run gives the bytes and the text of one file after another, in which none fails.
TEST(BatchMemory, PicturesThatFitOneAtATimeGiveTheRunOfOneAfterAnother) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit cannot hold the sanitizer";
    if (!pillow_available()) GTEST_SKIP() << "needs Pillow";
    const std::string directory = make_temp_directory();
    const std::string big = directory + "/big.gif";
    ASSERT_TRUE(make_with_pillow("p.convert('RGB').resize((4000, 4000)).save(path)", big));
    make_bitmap(directory + "/small.bmp", 240, 160, 5);
    std::vector<std::string> arguments = {"/usr/bin/timeout", "120", ZVPACK_PATH, "-scale", "1"};
    for (const char* file : {"big.gif,a.zv", "small.bmp,b.zv", "big.gif,c.zv", "big.gif,d.zv",
                             "big.gif,e.zv", "big.gif,f.zv", "big.gif,g.zv"}) {
        arguments.emplace_back(file);
    }
    const auto run_in = [&](const std::string& name, const std::string& environment) {
        const std::string folder = directory + "/" + name;
        fs::create_directory(folder);
        for (const char* source : {"big.gif", "small.bmp"})
            fs::create_hard_link(directory + "/" + source, folder + "/" + source);
        return run_after("ulimit -v 400000; " + environment, arguments[0],
                         {arguments.begin() + 1, arguments.end()}, folder);
    };
    const ProcessResult expected = run_in("one", "export ZVPACK_THREADS=1");
    ASSERT_EQ(expected.status, 0);
    EXPECT_EQ(expected.output.find("FAILED"), std::string::npos) << expected.output;
    const auto expected_files = contents(directory + "/one");
    int most_in_work = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::string name = "run" + std::to_string(run);
        const ProcessResult result = run_in(name, "export ZVPACK_SHOW_FILES_IN_WORK=1");
        expect_run_of_one_after_another(result, expected, expected_files, directory + "/" + name,
                                        &most_in_work);
    }
    EXPECT_GE(most_in_work, 2);
    fs::remove_all(directory);
}

}  // namespace
