// Destinations derived from the source's name, in both programs, run as processes: the
// folder they land in, the files they leave alone, the run's own earlier outputs, and the
// reasons given when a name cannot be used.
#include <gtest/gtest.h>
#include <unistd.h>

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

constexpr std::size_t kTileBytes = 10240;
constexpr char kRemoveProgram[] = "/bin/rm";

std::string red_picture() {
    return make_24bit_bmp(240, 160, std::vector<std::uint8_t>(240 * 160 * 3, 0x40));
}
std::string green_picture() {
    std::vector<std::uint8_t> pixels(240 * 160 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 13);
    return make_24bit_bmp(240, 160, pixels);
}

class Destinations : public testing::Test {
protected:
    std::string path(const std::string& name) const { return *scratch_ + "/" + name; }
    ProcessResult run(const char* program, const std::vector<std::string>& arguments,
                      const std::string& folder = "") const {
        return run_program(program, arguments, folder.empty() ? *scratch_ : path(folder));
    }
    // What a run writes for the source to a destination named after a comma.
    std::string converted(const char* program, const std::string& source) const {
        run(program, {source + ",reference.out"});
        const std::string bytes = read_file(path("reference.out"));
        fs::remove(path("reference.out"));
        return bytes;
    }

    ScratchDirectory scratch_ = make_scratch_directory();
};

// ".." after a symbolic link: the system reads the source beside the folder the link
// leads to, and the destination lies there too, also in the name printed.
TEST_F(Destinations, DotDotAfterALinkStaysBesideTheSourceTheSystemReads) {
    fs::create_directories(path("real/inner"));
    fs::create_directory(path("work"));
    fs::create_symlink("../real/inner", path("work/link"));
    write_file(path("real/pic.bmp"), red_picture());
    write_file(path("real/pic.zv"), std::string(kTileBytes, '\x11'));
    write_file(path("work/pic.zv"), "a file of another folder");
    write_file(path("work/pic.bmp"), "another file of that folder");
    const ProcessResult packed = run(ZVPACK_PATH, {"link/../pic.bmp"}, "work");
    EXPECT_NE(packed.output.find("Converting link/../pic.bmp to " + path("real/pic.zv") + "...\n"),
              std::string::npos)
        << packed.output;
    EXPECT_TRUE(packed.output.ends_with(" Writing data... OK\n")) << packed.output;
    EXPECT_NE(read_file(path("real/pic.zv")), std::string(kTileBytes, '\x11'));
    EXPECT_EQ(read_file(path("work/pic.zv")), "a file of another folder");

    const ProcessResult unpacked = run(ZVUNPACK_PATH, {"link/../pic.zv"}, "work");
    EXPECT_NE(unpacked.output.find("Converting link/../pic.zv to " + path("real/pic.bmp") +
                                   "... FAILED: Cannot open output file: it exists and zvunpack"),
              std::string::npos)
        << unpacked.output;
    EXPECT_EQ(read_file(path("work/pic.bmp")), "another file of that folder");
    EXPECT_EQ(read_file(path("real/pic.bmp")), red_picture());
}

// zvpack replaces through a derived name only a file of a length it writes; anything else
// stays, refused at the opening step with its reason, and the comma replaces it on purpose.
TEST_F(Destinations, ZvpackLeavesAFileItDidNotWrite) {
    write_file(path("photo.bmp"), red_picture());
    const std::string expected = converted(ZVPACK_PATH, "photo.bmp");
    ASSERT_EQ(expected.size(), kTileBytes);
    const struct {
        const char* name;
        std::string bytes;
    } others[] = {
        {"Words", "a note, not a screen"},
        {"Empty", ""},
        {"OneByteShort", std::string(kTileBytes - 1, '\x11')},
        {"OneByteLonger", std::string(kTileBytes + 1, '\x11')},
        {"TwoTiles", std::string(2 * kTileBytes, '\x11')},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        write_file(path("photo.zv"), other.bytes);
        const ProcessResult result = run(ZVPACK_PATH, {"photo.bmp"});
        EXPECT_TRUE(result.output.ends_with("\n Opening " + path("photo.zv") + "... FAILED\n"))
            << result.output;
        EXPECT_EQ(result.errors, "zvpack: cannot write " + path("photo.zv") +
                                     ": it exists and zvpack did not write it (to replace it, "
                                     "name it after a comma)\nzvpack: 1 of 1 file failed\n");
        EXPECT_TRUE(read_file(path("photo.zv")) == other.bytes);
    }
    for (const std::size_t tiles : {1, 4, 8}) {
        SCOPED_TRACE(tiles);
        write_file(path("photo.zv"), std::string(tiles * kTileBytes, '\x11'));
        EXPECT_TRUE(run(ZVPACK_PATH, {"photo.bmp"}).output.ends_with(" Writing data... OK\n"));
        EXPECT_TRUE(read_file(path("photo.zv")) == expected);
    }
    // A bitmap named like a screen file is its own derived destination.
    write_file(path("snap.zv"), red_picture());
    EXPECT_TRUE(run(ZVPACK_PATH, {"snap.zv"}).output.ends_with("... FAILED\n"));
    EXPECT_TRUE(read_file(path("snap.zv")) == red_picture());
    EXPECT_TRUE(run(ZVPACK_PATH, {"snap.zv,snap.zv"}).output.ends_with(" Writing data... OK\n"));
    EXPECT_TRUE(read_file(path("snap.zv")) == expected);
}

struct SharedDerivedName {
    const char* program;
    std::vector<std::string> first_and_second;  // sources that derive one destination
    const char* destination;
    std::string first_bytes, second_bytes;
    std::string failure;  // how the second file's console text ends
};

// Two sources of one run with one derived destination: the later fails at the opening
// step, says which source the file came from, and the earlier's output stays. Named after
// a comma, the destination is replaced on purpose.
TEST_F(Destinations, ALaterSourceOfTheRunDoesNotReplaceAnEarliersOutput) {
    const std::string zv_first(kTileBytes, '\x21');
    const std::string zv_second(kTileBytes, '\x7C');
    const SharedDerivedName cases[] = {
        {ZVPACK_PATH,
         {"photo.bmp", "photo"},
         "photo.zv",
         red_picture(),
         green_picture(),
         "\n Opening " + path("photo.zv") + "... FAILED\n"},
        {ZVUNPACK_PATH,
         {"shot.zv", "shot"},
         "shot.bmp",
         zv_first,
         zv_second,
         "shot to " + path("shot.bmp") + "... FAILED: Cannot open output file\n"},
    };
    for (const SharedDerivedName& c : cases) {
        SCOPED_TRACE(c.program);
        write_file(path(c.first_and_second[0]), c.first_bytes);
        write_file(path(c.first_and_second[1]), c.second_bytes);
        // One run of both, as zvpack's dithering noise runs on from file to file.
        run(c.program,
            {c.first_and_second[0] + ",first.out", c.first_and_second[1] + ",second.out"});
        const std::string first = read_file(path("first.out"));
        const std::string second = read_file(path("second.out"));
        ASSERT_NE(first, second);

        const ProcessResult result = run(c.program, c.first_and_second);
        EXPECT_TRUE(result.output.ends_with(c.failure)) << result.output;
        EXPECT_EQ(result.errors,
                  std::string(fs::path(c.program).filename()) + ": cannot write " +
                      path(c.destination) + ": this run has written it already, from " +
                      c.first_and_second[0] + " (to replace it, name it after a comma)\n" +
                      std::string(fs::path(c.program).filename()) + ": 1 of 2 files failed\n");
        EXPECT_TRUE(read_file(path(c.destination)) == first);

        const ProcessResult on_purpose =
            run(c.program, {c.first_and_second[0], c.first_and_second[1] + "," + c.destination});
        EXPECT_TRUE(on_purpose.output.ends_with("OK\n")) << on_purpose.output;
        EXPECT_TRUE(read_file(path(c.destination)) == second);
        fs::remove(path(c.destination));
    }
}

// What "-" wrote, standard output sent to a file, is an output of the run like any other.
TEST_F(Destinations, AFileWrittenAsStandardOutputIsNotReplacedLater) {
    write_file(path("a.bmp"), red_picture());
    write_file(path("b.bmp"), green_picture());
    const std::string expected = converted(ZVPACK_PATH, "a.bmp");
    const ProcessResult result =
        run_program("/bin/sh", {"-c", "exec \"$0\" a.bmp,- b.bmp > b.zv", ZVPACK_PATH}, *scratch_);
    EXPECT_NE(result.errors.find("zvpack: cannot write " + path("b.zv") +
                                 ": this run has written it already, from a.bmp (to "
                                 "replace it, name it after a comma)\n"),
              std::string::npos)
        << result.errors;
    EXPECT_TRUE(read_file(path("b.zv")) == expected);
}

// A derived name the system cannot look at is refused with the system's reason, before
// zvunpack decodes and before zvpack makes a temporary: a loop of links, and a name longer
// than the system takes that the relative source name still reaches.
TEST_F(Destinations, ANameTheSystemCannotLookAtIsRefusedWithItsReason) {
    // Folders of 100 characters, to 4090 characters in all: the folder itself fits the
    // system's limit of 4096, a name in it does not.
    std::string deep = *scratch_;
    std::string relative;
    while (deep.size() + 101 <= 4090) {
        const std::string name(100, 'd');
        relative += name + "/";
        deep += "/" + name;
    }
    const std::string last(4090 - deep.size() - 1, 'e');
    relative += last;
    deep += "/" + last;
    ASSERT_EQ(deep.size(), 4090u);
    fs::create_directories(deep);
    const fs::path saved = fs::current_path();
    fs::current_path(deep);
    write_file("a.bmp", red_picture());
    write_file("a.zv", std::string(kTileBytes, '\x21'));
    fs::current_path(saved);
    fs::create_symlink("b.bmp", path("b.bmp"));
    write_file(path("b.zv"), std::string(kTileBytes, '\x21'));
    fs::create_symlink("c.zv", path("c.zv"));
    write_file(path("c.bmp"), red_picture());

    const ProcessResult unpacked = run(ZVUNPACK_PATH, {"a.zv"}, relative);
    EXPECT_TRUE(unpacked.output.ends_with("... FAILED: Cannot open output file\n"))
        << unpacked.output;
    EXPECT_TRUE(unpacked.errors.ends_with(": File name too long\nzvunpack: 1 of 1 file failed\n"))
        << unpacked.errors;
    const ProcessResult packed = run(ZVPACK_PATH, {"a.bmp"}, relative);
    EXPECT_TRUE(packed.output.ends_with("/a.zv... FAILED\n")) << packed.output;
    EXPECT_TRUE(packed.errors.ends_with(": File name too long\nzvpack: 1 of 1 file failed\n"))
        << packed.errors;

    const ProcessResult looped = run(ZVUNPACK_PATH, {"b.zv"});
    EXPECT_EQ(looped.output.substr(looped.output.find("Converting")),
              "Converting b.zv to " + path("b.bmp") + "... FAILED: Cannot open output file\n");
    EXPECT_EQ(looped.errors,
              "zvunpack: cannot write " + path("b.bmp") +
                  ": Too many levels of symbolic links\nzvunpack: 1 of 1 file failed\n");
    const ProcessResult looped_pack = run(ZVPACK_PATH, {"c.bmp"});
    EXPECT_TRUE(looped_pack.output.ends_with("c.zv... FAILED\n")) << looped_pack.output;
    EXPECT_EQ(looped_pack.errors,
              "zvpack: cannot write " + path("c.zv") +
                  ": Too many levels of symbolic links\nzvpack: 1 of 1 file failed\n");
    EXPECT_EQ(directory_names(*scratch_),
              (std::vector<std::string>{"b.bmp", "b.zv", "c.bmp", "c.zv", std::string(100, 'd')}));
    EXPECT_EQ(directory_names(deep), (std::vector<std::string>{"a.bmp", "a.zv"}));
    // rm takes trees deeper than the names std::filesystem can form.
    run(kRemoveProgram, {"-rf", std::string(100, 'd')});
}

}  // namespace
