// Hostile pictures of a few bytes to a few hundred kilobytes whose declared content would
// cost minutes of processor time or gigabytes of memory (tests/make_hostile_pictures.py
// makes them): zvpack refuses each before it costs more than a second or the memory its
// real content needs, and still reads a valid file beside them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/pictures/bitmap.h"
#include "common/pictures/picture_reader.h"
#include "support/files.h"
#include "support/pillow.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

const char* const kPython = "/usr/bin/python3";

// Far below what any refused file declares, and a processor-time limit that the refused ones
// exceeded by seconds to minutes.
const char* const kLimits = "ulimit -v 300000 && ulimit -t 2 && ";

struct HostileCase {
    const char* arguments;  // the options and the source
    const char* result;     // the loading line's
};

const HostileCase kHostileCases[] = {
    // Progressive JPEG files whose AC scan comes 2001 times, Huffman- and arithmetic-coded.
    {"scans.jpg", "FAILED: Read error"},
    {"scans-arithmetic.jpg", "FAILED: Read error"},
    // 1-bit PNG pictures of 26754x26754 and 1000000x715 pixels in 87 KB, held whole.
    {"one-bit-interlaced-trns.png", "FAILED: Read error"},
    {"one-bit-interlaced.png", "FAILED: Read error"},
    {"one-bit-interlaced-wide.png", "FAILED: Read error"},
    {"-debug one-bit.png", "FAILED: Read error"},
    // 44 bytes: a chunk that declares 2^31 - 1 bytes and holds three.
    {"chunk-tEXt.png", "FAILED: Read error"},
    {"chunk-zTXt.png", "FAILED: Read error"},
    {"chunk-iTXt.png", "FAILED: Read error"},
    {"chunk-sPLT.png", "FAILED: Read error"},
    {"chunk-pCAL.png", "FAILED: Read error"},
    {"chunk-sCAL.png", "FAILED: Read error"},
    // An arithmetic-coded flat picture of 6000x6000 in a few hundred bytes, held whole or
    // read a row at a time.
    {"arithmetic-flat-turned.jpg", "FAILED: Read error"},
    {"-debug arithmetic-flat.jpg", "FAILED: Read error"},
    {"arithmetic-flat.jpg", "FAILED: Read error"},
    // Lossless WebP of 16383x16383 in 28 bytes, beyond what a decode may take; of
    // 8000x8000, within it, where libwebp's own memory cannot be had.
    {"lossless.webp", "FAILED: Out of memory"},
    {"lossless-alpha.webp", "FAILED: Out of memory"},
    {"lossless-frame.webp", "FAILED: Out of memory"},
    {"lossless-8000.webp", "FAILED: Out of memory"},
    // A RIFF size of 4 GB in a sparse file of 3 GB, and a valid picture before such a tail.
    {"endless.webp", "FAILED: Read error"},
    {"tail.webp", "OK"},
    // Run-length bitmaps of 26754x26754 pixels: the end code, then 700 KB of padding or of
    // moves.
    {"-debug rle-padding.bmp", "FAILED: Read error"},
    {"-debug rle-deltas.bmp", "FAILED: Read error"},
    {"rle-padding.bmp", "FAILED: Read error"},
};

bool tools_available() {
    return run_program("/bin/sh", {"-c", "command -v jpegtran && command -v cjpeg"}).status == 0;
}

TEST(HostilePictures, AreRefusedWithinASecondAndTheMemoryTheirContentNeeds) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "an address-space limit does not work there";
    if (!tools_available()) GTEST_SKIP() << "needs jpegtran and cjpeg (libjpeg-turbo-progs)";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    ASSERT_EQ(run_program(kPython, {ZV_SOURCE_DIR "/tests/make_hostile_pictures.py", dir}).status,
              0);
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.arguments);
        const ProcessResult result = run_program(
            "/bin/sh",
            {"-c", std::string(kLimits) + "exec " ZVPACK_PATH " " + c.arguments + ",out.zv"}, dir);
        EXPECT_EQ(result.signal, 0) << result.output;
        EXPECT_NE(result.output.find(" Loading bitmap file... " + std::string(c.result) + "\n"),
                  std::string::npos)
            << result.output;
    }
}

// A progressive JPEG of as many scans as a full successive approximation of every
// component gives (far more than encoders write) still reads, the same as Pillow reads it.
TEST(HostilePictures, ProgressiveJpegOfManyScansStillReads) {
    if (!pillow_available() || !tools_available()) GTEST_SKIP() << "needs Pillow and jpegtran";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& dir = *scratch;
    std::string script;
    for (int component = 0; component < 3; ++component) {
        script += std::to_string(component) + ": 0 0 0 1;\n";
    }
    for (int component = 0; component < 3; ++component) {
        script += std::to_string(component) + ": 0 0 1 0;\n";
        for (int band = 1; band < 64; band += 9) {
            const std::string range = std::to_string(band) + " " + std::to_string(band + 8);
            script += std::to_string(component) + ": " + range + " 0 2;\n";
            script += std::to_string(component) + ": " + range + " 2 1;\n";
            script += std::to_string(component) + ": " + range + " 1 0;\n";
        }
    }
    write_file(dir + "/many.scans", script);
    ASSERT_TRUE(make_with_pillow("p.convert('RGB').save(path, quality=95, subsampling=0)",
                                 dir + "/base.jpg"));
    const ProcessResult made = run_program(
        "/bin/sh", {"-c", "jpegtran -scans many.scans -outfile many.jpg base.jpg"}, dir);
    ASSERT_EQ(made.status, 0) << made.errors;
    DecodedPicture picture;
    ASSERT_EQ(read_picture((dir + "/many.jpg").c_str(), picture), 0);
    const std::optional<BgrPicture> expected = pillow_composited(dir + "/many.jpg");
    ASSERT_TRUE(expected.has_value());
    BgrPicture actual{picture.width, picture.height,
                      std::vector<std::uint8_t>(
                          picture.pixels.get(),
                          picture.pixels.get() + std::size_t{3} * picture.width * picture.height)};
    expect_same_pixels(actual, *expected);
}

}  // namespace
