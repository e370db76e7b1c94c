/*
 * Uses Pillow, run in a separate Python process, as the reference for picture tests.
 * pillow_composited has a script decode a picture to a temporary PPM file and takes the pixels
 * back through read_ppm, while make_with_pillow goes the other way and produces a file.
 * expect_same_pixels compares two pictures held as blue, green, red bytes.
 */
#include "support/pillow.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"

namespace {

const char* const kPython = "/usr/bin/python3";

}  // namespace

// Pixels are appended to picture.bgr, so pass an empty picture; its width and height may be
// changed even when the result is false.
bool read_ppm(const std::string& path, BgrPicture& picture) {
    const std::string bytes = read_file(path);
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> picture.width >> picture.height >> maximum;
    if (!header || magic != "P6" || maximum != 255) return false;
    // One whitespace byte ends the header: in "P6\n2 2\n255\n" reading stops at 10, so the pixels
    // start at 11.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const std::size_t count = std::size_t{3} * picture.width * picture.height;
    if (bytes.size() != start + count) return false;
    for (std::size_t i = start; i < start + count; i += 3) {
        picture.bgr.insert(picture.bgr.end(), {static_cast<std::uint8_t>(bytes[i + 2]),
                                               static_cast<std::uint8_t>(bytes[i + 1]),
                                               static_cast<std::uint8_t>(bytes[i])});
    }
    return true;
}

bool pillow_available() {
    return run_program(kPython, {"-c", "import PIL"}).status == 0;
}

std::optional<BgrPicture> pillow_composited(const std::string& path) {
    const std::string directory = make_temp_directory();
    const std::string ppm = directory + "/pillow.ppm";
    const ProcessResult result =
        run_program(kPython, {ZV_SOURCE_DIR "/tests/pillow_decode.py", path, ppm});
    BgrPicture picture;
    const bool read = result.status == 0 && read_ppm(ppm, picture);
    std::error_code ignored;
    // Runs before the result is judged, so the directory goes on failure too.
    std::filesystem::remove_all(directory, ignored);
    if (!read) return std::nullopt;
    return picture;
}

// statement is Python that finds the 13x7 RGBA picture in p and must itself save to path.
bool make_with_pillow(const std::string& statement, const std::string& path) {
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "w, h = 13, 7\n"
        "p = Image.new('RGBA', (w, h))\n"
        "p.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (255 - x * 19 - y * 3) % "
        "256, (x * 23 + y * 41) % 256 if x % 5 else (0, 255)[y % 2]) for y in range(h) for x in "
        "range(w)])\n"
        "path = sys.argv[1]\n" +
        statement + "\n";
    return run_program(kPython, {"-c", script, path}).status == 0;
}

void expect_same_pixels(const BgrPicture& actual, const BgrPicture& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    // Keeps the loop below within both vectors.
    ASSERT_EQ(actual.bgr.size(), expected.bgr.size());
    int wrong = 0;
    for (std::size_t i = 0; i < actual.bgr.size(); ++i)
        wrong += actual.bgr[i] != expected.bgr[i];
    EXPECT_EQ(wrong, 0) << "channel values that differ";
}
