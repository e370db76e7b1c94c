// Whatever bytes a user hands either program, it answers with one of its messages, leaves
// no file open and nothing allocated (the sanitizer build's leak checker watches every
// failure path here), and never damages a file it was not asked to write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/malformed_bitmaps.h"
#include "support/process.h"
#include "zvpack/driver.h"
#include "zvpack/quantiser.h"
#include "zvunpack/decoder.h"

namespace {

namespace fs = std::filesystem;

class Robustness : public testing::Test {
protected:
    void SetUp() override { directory_ = make_temp_directory(); }
    void TearDown() override { fs::remove_all(directory_); }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }
    std::vector<std::string> entries() const { return directory_names(directory_); }

    // The program run by /bin/sh after the given limits (for example "ulimit -f 8"), in
    // the scratch folder.
    ProcessResult run_limited(const std::string& limits, const char* program,
                              const std::vector<std::string>& arguments) const {
        return run_after(limits, program, arguments, directory_);
    }

    std::string directory_;
};

// ---- Malformed bitmaps ----

const char* loading_result(int status) {
    switch (status) {
        case 0:
            return "OK";
        case kPictureReadError:
            return "FAILED: Read error";
        case kPictureNotBitmap:
            return "FAILED: File is not Windows bitmap graphics file";
        case kPictureIncompatible:
            return "FAILED: Incompatible file type";
        default:
            return "FAILED: Out of memory";
    }
}

class MalformedBitmap : public Robustness, public testing::WithParamInterface<BitmapCase> {};

TEST_P(MalformedBitmap, GivesItsStatusAndLeavesNothingOpen) {
    const BitmapCase& c = GetParam();
    write_file(path("in.bmp"), c.bytes);
    const int descriptors = open_descriptor_count();
    int width = -1;
    int height = -1;
    ImageBuffer pixels;
    const int status = read_bitmap(path("in.bmp").c_str(), width, height, pixels);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    ASSERT_EQ(status, c.status);
    if (status != 0) {
        EXPECT_EQ(pixels, nullptr);
        return;
    }
    const std::vector<std::uint8_t>& expected = c.expected.bgr;
    ASSERT_EQ(static_cast<std::size_t>(width) * height * 3, expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.get(), pixels.get() + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedBitmap, testing::ValuesIn(malformed_bitmaps()),
                         [](const testing::TestParamInfo<BitmapCase>& info) {
                             return info.param.name;
                         });

// Every malformed file in one run: each loading line ends in its message, only the files
// that loaded get a destination, and the run ends normally (a leak would change its
// status in the sanitizer build).
TEST_F(Robustness, ZvpackReportsEveryMalformedBitmapAndGoesOn) {
    const std::vector<BitmapCase> cases = malformed_bitmaps();
    std::vector<std::string> arguments;
    std::vector<std::string> expected_entries;
    for (const BitmapCase& c : cases) {
        write_file(path(c.name + ".bmp"), c.bytes);
        arguments.push_back(c.name + ".bmp," + c.name + ".zv");
        expected_entries.push_back(c.name + ".bmp");
        if (c.status == 0) expected_entries.push_back(c.name + ".zv");
    }
    const ProcessResult result = run_program(ZVPACK_PATH, arguments, directory_);
    EXPECT_EQ(result.status, 0);
    for (const BitmapCase& c : cases) {
        const std::string line = "Converting " + c.name + ".bmp to " + c.name +
                                 ".zv...\n Loading bitmap file... " + loading_result(c.status) +
                                 "\n";
        EXPECT_NE(result.output.find(line), std::string::npos) << c.name;
    }
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries(), expected_entries);
}

// ---- Screen files of every length ----

struct LengthCase {
    std::size_t length;
    int status;
    std::uintmax_t bitmap_size;  // when decoded
};

const LengthCase kLengthCases[] = {
    {0, kDecodeBadLength, 0},
    {1, kDecodeBadLength, 0},
    {5120, kDecodeBadLength, 0},
    {10239, kDecodeBadLength, 0},
    {10240, 0, 19318},
    {10241, kDecodeBadLength, 0},
    {20479, kDecodeBadLength, 0},
    {20480, 0, 38518},
    {20481, kDecodeBadLength, 0},
    {30719, kDecodeBadLength, 0},
    {30720, 0, 76918},
    {81921, kDecodeBadLength, 0},
    {92160, 0, 118 + 800 * 240},
    {102399, kDecodeBadLength, 0},
};

const char* decoding_result(int status) {
    return status == 0 ? "OK" : "FAILED: Filelength is invalid";
}

TEST_F(Robustness, EveryLengthThatIsNoMultipleOfATileIsRefused) {
    const PaletteTable palette = select_palette(0);
    for (const LengthCase& c : kLengthCases) {
        SCOPED_TRACE(c.length);
        write_file(path("in.zv"), std::string(c.length, '\x5A'));
        const int descriptors = open_descriptor_count();
        testing::internal::CaptureStdout();
        WrittenFiles written;
        const int status =
            convert_screen_file((path("in.zv") + "," + path("out.bmp")).c_str(), palette, written);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(open_descriptor_count(), descriptors);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(printed.ends_with(std::string("... ") + decoding_result(c.status) + "\n"))
            << printed;
        if (c.status == 0) {
            EXPECT_EQ(fs::file_size(path("out.bmp")), c.bitmap_size);
            fs::remove(path("out.bmp"));
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"in.zv"});
    }
}

TEST_F(Robustness, ZvunpackAnswersEveryLengthInOneRun) {
    std::vector<std::string> arguments;
    std::vector<std::string> expected_entries;
    for (const LengthCase& c : kLengthCases) {
        const std::string name = "len" + std::to_string(c.length);
        write_file(path(name + ".zv"), std::string(c.length, '\xA5'));
        arguments.push_back(name + ".zv," + name + ".bmp");
        expected_entries.push_back(name + ".zv");
        if (c.status == 0) expected_entries.push_back(name + ".bmp");
    }
    const ProcessResult result = run_program(ZVUNPACK_PATH, arguments, directory_);
    EXPECT_EQ(result.status, 0);
    for (const LengthCase& c : kLengthCases) {
        const std::string name = "len" + std::to_string(c.length);
        const std::string line =
            "Converting " + name + ".zv to " + name + ".bmp... " + decoding_result(c.status) + "\n";
        EXPECT_NE(result.output.find(line), std::string::npos) << c.length;
    }
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries(), expected_entries);
}

// ---- The whole conversions in the process: nothing stays open ----

TEST_F(Robustness, ConversionsCloseEveryFileOnEveryPath) {
    EncoderRun run;
    write_file(path("good.bmp"), build_bmp(two_by_two()));
    write_file(path("bad.bmp"), build_bmp(declaring(24, 30000, 30000)));
    write_file(path("good.zv"), std::string(10240, '\x21'));
    write_file(path("bad.zv"), std::string(10241, '\x21'));
    const PaletteTable palette = select_palette(1);
    WrittenFiles written;
    const int descriptors = open_descriptor_count();
    testing::internal::CaptureStdout();
    EXPECT_EQ(convert_file((path("good.bmp") + "," + path("good.out")).c_str(), {}, run), 0);
    EXPECT_EQ(convert_file((path("bad.bmp") + "," + path("bad.out")).c_str(), {}, run),
              kPictureOutOfMemory);
    EXPECT_EQ(convert_file((path("missing.bmp") + "," + path("missing.out")).c_str(), {}, run),
              kPictureCannotOpen);
    EXPECT_EQ(convert_file((path("good.bmp") + "," + directory_).c_str(), {}, run), -1);
    EXPECT_EQ(
        convert_screen_file((path("good.zv") + "," + path("good.bmp2")).c_str(), palette, written),
        0);
    EXPECT_EQ(
        convert_screen_file((path("bad.zv") + "," + path("bad.bmp2")).c_str(), palette, written),
        kDecodeBadLength);
    EXPECT_EQ(convert_screen_file(path("missing.zv").c_str(), palette, written), kDecodeNotFound);
    EXPECT_EQ(convert_screen_file((path("good.zv") + "," + directory_).c_str(), palette, written),
              kDecodeCannotCreate);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(entries(), (std::vector<std::string>{"bad.bmp", "bad.zv", "good.bmp", "good.bmp2",
                                                   "good.out", "good.zv"}));
}

// ---- Sources that cannot be read in full ----

// Every read of the source fails as a failing disk makes it fail, injected by strace.
class UnreadableSource : public Robustness {
protected:
    void SetUp() override {
        Robustness::SetUp();
        if (run_program("/bin/sh", {"-c", "strace -qq -o /dev/null true"}).status != 0) {
            GTEST_SKIP() << "no strace that may trace here";
        }
    }

    // The leak checker cannot work under a tracer, so it is off for these runs.
    ProcessResult run_failing_reads(const char* program, const std::string& source,
                                    const std::string& from_read, const std::string& argument) {
        return run_limited(
            "export ASAN_OPTIONS=detect_leaks=0", "strace",
            {"-f", "-qq", "-o", "/dev/null", "-e", "trace=read", "-e",
             "inject=read:error=EIO:when=" + from_read, "-P", source, program, argument});
    }
};

TEST_F(UnreadableSource, ZvunpackGivesReadError) {
    write_file(path("pic.zv"), std::string(20480, '\x33'));
    const ProcessResult result = run_failing_reads(ZVUNPACK_PATH, "pic.zv", "1+", "pic.zv,out.bmp");
    EXPECT_TRUE(result.output.ends_with("Converting pic.zv to out.bmp... FAILED: Read error\n"))
        << result.output;
    EXPECT_EQ(entries(), std::vector<std::string>{"pic.zv"});
}

// The header reads well; every read after it fails, whichever step of the reader makes it.
TEST_F(UnreadableSource, ZvpackGivesReadErrorWhileReadingRows) {
    std::vector<std::uint8_t> pixels(64 * 64 * 3, 0x77);
    write_file(path("pic.bmp"), make_24bit_bmp(64, 64, pixels));
    const ProcessResult result = run_failing_reads(ZVPACK_PATH, "pic.bmp", "2+", "pic.bmp,out.zv");
    EXPECT_TRUE(result.output.ends_with(" Loading bitmap file... FAILED: Read error\n"))
        << result.output;
    EXPECT_EQ(entries(), std::vector<std::string>{"pic.bmp"});
}

// ---- Memory that cannot be had ----

// 16000 x 16000 pixels of 24 bits declare 768 MB; the sparse file costs no disk.
TEST_F(Robustness, ZvpackReportsAPictureBeyondTheMemoryLimit) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit cannot hold the sanitizer";
    BmpFields fields = declaring(24, 16000, 16000);
    write_file(path("big.bmp"), build_bmp(fields));
    fs::resize_file(path("big.bmp"), 54 + 16000ull * 16000 * 3);
    write_file(path("small.bmp"), build_bmp(two_by_two()));
    const ProcessResult result =
        run_limited("ulimit -v 300000", ZVPACK_PATH, {"big.bmp,big.zv", "small.bmp,small.zv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Converting big.bmp to big.zv...\n Loading bitmap file... "
                                 "FAILED: Out of memory\nConverting small.bmp"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(entries(), (std::vector<std::string>{"big.bmp", "small.bmp", "small.zv"}));
}

// Each thread that packs lines needs megabytes of address space for its stack. Under a
// limit that leaves no room for most of them, the threads that did start pack every line,
// and the bytes are those of an unlimited run.
TEST_F(Robustness, ThreadsThatCannotStartLeaveTheirLinesToTheOthers) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit cannot hold the sanitizer";
    std::vector<std::uint8_t> pixels(480 * 300 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    write_file(path("pic.bmp"), make_24bit_bmp(480, 300, pixels));
    const ProcessResult unlimited = run_program(ZVPACK_PATH, {"pic.bmp,free.zv"}, directory_);
    const ProcessResult limited =
        run_limited("ulimit -v 20000", ZVPACK_PATH, {"pic.bmp,limited.zv"});
    EXPECT_EQ(limited.status, 0);
    EXPECT_TRUE(limited.output.ends_with(" Writing data... OK\n")) << limited.output;
    EXPECT_TRUE(read_file(path("limited.zv")) == read_file(path("free.zv")));
    EXPECT_EQ(unlimited.status, 0);
}

// ---- Destinations that cannot be created ----

// A file name beyond the file system's limit can never be created, so it is refused at the
// opening step, and nothing is left behind.
TEST_F(Robustness, ADestinationNameTooLongForTheFileSystemCannotBeOpened) {
    const std::string name(256, 'a');
    write_file(path("pic.zv"), std::string(10240, '\x4F'));
    write_file(path("pic.bmp"), build_bmp(two_by_two()));
    const ProcessResult unpacked = run_program(ZVUNPACK_PATH, {"pic.zv," + name}, directory_);
    EXPECT_TRUE(unpacked.output.ends_with("... FAILED: Cannot open output file\n"))
        << unpacked.output.substr(unpacked.output.size() - 40);
    const ProcessResult packed = run_program(ZVPACK_PATH, {"pic.bmp," + name}, directory_);
    EXPECT_TRUE(packed.output.ends_with("\n Opening " + name + "... FAILED\n"))
        << packed.output.substr(packed.output.size() - 40);
    EXPECT_EQ(entries(), (std::vector<std::string>{"pic.bmp", "pic.zv"}));
}

// ---- Standard streams closed by the caller ----

// The files a program opens then take the lowest free descriptors; console text written
// to the closed standard output must still never land in them.
TEST_F(Robustness, ClosedStandardOutputNeverReachesTheFiles) {
    const std::string screen(10240, '\x4F');
    write_file(path("pic.zv"), screen);
    write_file(path("pic.bmp"), build_bmp(two_by_two()));
    const std::string closed = "exec 1>&-";
    EXPECT_EQ(run_limited(closed, ZVPACK_PATH, {"pic.bmp,out.zv"}).status, 0);
    EXPECT_EQ(read_file(path("out.zv")).size(), 10240u);
    EXPECT_EQ(run_limited(closed, ZVUNPACK_PATH, {"pic.zv,out.bmp"}).status, 0);
    EXPECT_EQ(read_file(path("out.bmp")).size(), 19318u);
    EXPECT_EQ(read_file(path("pic.zv")), screen);
}

// ---- Writes that fail part-way ----

// 8 blocks of 512 bytes let 4096 bytes through; the 19318-byte bitmap does not fit.
constexpr const char* kSmallFileLimit = "ulimit -f 8 && trap '' XFSZ";

TEST_F(Robustness, ZvunpackKeepsTheEarlierFileWhenAWriteFails) {
    write_file(path("pic.zv"), std::string(10240, '\x4F'));
    write_file(path("out.bmp"), "earlier contents");
    const ProcessResult result = run_limited(kSmallFileLimit, ZVUNPACK_PATH, {"pic.zv,out.bmp"});
    EXPECT_TRUE(result.output.ends_with("Converting pic.zv to out.bmp... FAILED: Write error\n"))
        << result.output;
    EXPECT_EQ(read_file(path("out.bmp")), "earlier contents");
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.bmp", "pic.zv"}));
}

// A destination that names the source must not cost the only copy when writing fails.
TEST_F(Robustness, AFailedWriteOverTheSourceKeepsTheSource) {
    const std::string screen(10240, '\x4F');
    write_file(path("pic.zv"), screen);
    const ProcessResult unpacked = run_limited(kSmallFileLimit, ZVUNPACK_PATH, {"pic.zv,pic.zv"});
    EXPECT_TRUE(unpacked.output.ends_with("Converting pic.zv to pic.zv... FAILED: Write error\n"))
        << unpacked.output;
    EXPECT_EQ(read_file(path("pic.zv")), screen);

    // Its 10240 bytes of Zarvel data go beyond the limit.
    const std::string bitmap = make_24bit_bmp(8, 8, std::vector<std::uint8_t>(192, 0x80));
    write_file(path("pic.bmp"), bitmap);
    const ProcessResult packed = run_limited(kSmallFileLimit, ZVPACK_PATH, {"pic.bmp,pic.bmp"});
    EXPECT_TRUE(packed.output.ends_with(" Writing data... FAILED\n")) << packed.output;
    EXPECT_EQ(read_file(path("pic.bmp")), bitmap);
    EXPECT_EQ(entries(), (std::vector<std::string>{"pic.bmp", "pic.zv"}));
}

}  // namespace
