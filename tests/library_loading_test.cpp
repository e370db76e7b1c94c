// The picture libraries, loaded only when a file of their format is read or written: a run
// on a bitmap maps none of them, and a file whose library cannot be loaded (absent, broken,
// or without its functions) fails with a message that names it while the run goes on.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

#if __has_include(<gnu/lib-names.h>)
#include <gnu/lib-names.h>
#endif

#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND) && defined(ZV_WITH_PNG) && defined(ZV_WITH_JPEG) && \
    defined(ZV_WITH_WEBP)
namespace {

constexpr char kLibraryPath[] = "LD_LIBRARY_PATH";

// A library is opened before its reader looks past the file's signature, so the signature
// alone stands for a file of the format.
struct LibraryCase {
    const char* file;
    std::string bytes;
    const char* broken_soname;
    const char* message;
};

std::vector<LibraryCase> library_cases() {
    return {
        {"a.png", std::string("\x89PNG\r\n\x1a\n", 8), ZV_PNG_SONAME,
         " Loading bitmap file... FAILED: Can't load " ZV_PNG_SONAME},
        {"a.jpg", std::string("\xff\xd8\xff\xe0", 4), ZV_JPEG_SONAME,
         " Loading bitmap file... FAILED: Can't load " ZV_JPEG_SONAME},
        {"a.webp", std::string("RIFF\x04\0\0\0WEBP", 12), ZV_WEBP_SONAME,
         " Loading bitmap file... FAILED: Can't load " ZV_WEBP_SONAME " and " ZV_WEBPDEMUX_SONAME},
        {"b.webp", std::string("RIFF\x04\0\0\0WEBP", 12), ZV_WEBPDEMUX_SONAME,
         " Loading bitmap file... FAILED: Can't load " ZV_WEBP_SONAME " and " ZV_WEBPDEMUX_SONAME},
    };
}

std::string small_bitmap() {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 8; ++i) {
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i * 2), 40, 200});
    }
    return make_24bit_bmp(16, 8, pixels);
}

// A copy of the library without its functions, or a file that is no library at all.
enum class Breakage { functionless, not_a_library };

// The folder "libraries" in folder, holding the broken library under that soname.
std::string install_broken_library(const std::string& folder, const std::string& soname,
                                   Breakage breakage) {
    const std::string libraries = folder + "/libraries";
    std::filesystem::create_directory(libraries);
    write_file(libraries + "/" + soname, breakage == Breakage::functionless
                                             ? read_file(ZV_FUNCTIONLESS_LIBRARY)
                                             : std::string("not a shared library\n"));
    return libraries;
}

ProcessResult run_with_libraries(const std::string& libraries, const char* program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& directory) {
    return run_after(std::string(kLibraryPath) + "='" + libraries + "'; export " + kLibraryPath,
                     program, arguments, directory);
}

bool has_line(const std::string& output, const std::string& line) {
    return ("\n" + output + "\n").find("\n" + line + "\n") != std::string::npos;
}

class LibraryLoading : public ::testing::TestWithParam<Breakage> {};

TEST_P(LibraryLoading, FileWhoseLibraryFailsIsReportedAndTheRunGoesOn) {
    for (const LibraryCase& library : library_cases()) {
        SCOPED_TRACE(library.file);
        const ScratchDirectory scratch = make_scratch_directory();
        const std::string& folder = *scratch;
        const std::string libraries =
            install_broken_library(folder, library.broken_soname, GetParam());
        write_file(folder + "/" + library.file, library.bytes);
        write_file(folder + "/c.bmp", small_bitmap());
        const ProcessResult result =
            run_with_libraries(libraries, ZVPACK_PATH, {library.file, "c.bmp"}, folder);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(has_line(result.output, library.message)) << result.output;
        EXPECT_TRUE(has_line(result.output, " Writing data... OK")) << result.output;
        EXPECT_EQ(directory_names(folder),
                  (std::vector<std::string>{library.file, "c.bmp", "c.zv", "libraries"}));
    }
}

// zvunpack opens libpng before its destination: a PNG it cannot write leaves no file.
TEST_P(LibraryLoading, PngDestinationWithoutLibpngLeavesNoFile) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& folder = *scratch;
    const std::string libraries = install_broken_library(folder, ZV_PNG_SONAME, GetParam());
    write_file(folder + "/a.zv", std::string(10240, '\x3E'));
    const ProcessResult result =
        run_with_libraries(libraries, ZVUNPACK_PATH, {"a.zv,a.png", "a.zv,a.bmp"}, folder);
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(
        has_line(result.output, "Converting a.zv to a.png... FAILED: Cannot load " ZV_PNG_SONAME))
        << result.output;
    EXPECT_TRUE(has_line(result.output, "Converting a.zv to a.bmp... OK")) << result.output;
    EXPECT_EQ(directory_names(folder), (std::vector<std::string>{"a.bmp", "a.zv", "libraries"}));
}

// The maths library, opened only for a gamma other than 1: where it cannot be loaded, each
// file with such a gamma fails with its name, and a run without one still converts.
#if __has_include(<gnu/lib-names.h>)
TEST_P(LibraryLoading, GammaWithoutTheMathsLibraryFailsAndOtherRunsGoOn) {
    if (kShadowMemorySanitizer) GTEST_SKIP() << "the sanitizers' runtimes need the maths library";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& folder = *scratch;
    const std::string libraries = install_broken_library(folder, LIBM_SO, GetParam());
    write_file(folder + "/c.bmp", small_bitmap());
    const ProcessResult gamma =
        run_with_libraries(libraries, ZVPACK_PATH, {"-gamma", "2", "c.bmp", "c.bmp"}, folder);
    EXPECT_EQ(gamma.status, 0);
    EXPECT_EQ(gamma.signal, 0);
    EXPECT_EQ(gamma.errors, "");
    const std::string failure = " Loading bitmap file... FAILED: Can't load " LIBM_SO "\n";
    const std::size_t first = gamma.output.find(failure);
    ASSERT_NE(first, std::string::npos) << gamma.output;
    EXPECT_NE(gamma.output.find(failure, first + 1), std::string::npos) << gamma.output;
    EXPECT_EQ(directory_names(folder), (std::vector<std::string>{"c.bmp", "libraries"}));
    const ProcessResult plain = run_with_libraries(libraries, ZVPACK_PATH, {"c.bmp"}, folder);
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(has_line(plain.output, " Writing data... OK")) << plain.output;
    EXPECT_EQ(directory_names(folder), (std::vector<std::string>{"c.bmp", "c.zv", "libraries"}));
}
#endif

INSTANTIATE_TEST_SUITE_P(Breakages, LibraryLoading,
                         ::testing::Values(Breakage::functionless, Breakage::not_a_library),
                         [](const ::testing::TestParamInfo<Breakage>& info) {
                             return info.param == Breakage::functionless ? "Functionless"
                                                                         : "NotALibrary";
                         });

// The loader's own record of what it maps: none of the picture libraries for a bitmap, nor
// the maths library, which only a gamma other than 1 opens (the sanitizers' runtimes load
// it themselves).
TEST(LibraryMapping, BitmapRunMapsNoPictureLibrary) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string& folder = *scratch;
    write_file(folder + "/c.bmp", small_bitmap());
    const auto mapped = [&](const std::vector<std::string>& arguments) {
        const ProcessResult result =
            run_after("LD_DEBUG=libs; export LD_DEBUG", ZVPACK_PATH, arguments, folder);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(has_line(result.output, " Writing data... OK")) << result.output;
        EXPECT_NE(result.errors.find("calling init"), std::string::npos) << result.errors;
        return result.errors;
    };
    const std::string plain = mapped({"c.bmp"});
    for (const char* soname :
         {ZV_PNG_SONAME, ZV_JPEG_SONAME, ZV_WEBP_SONAME, ZV_WEBPDEMUX_SONAME}) {
        EXPECT_EQ(plain.find(soname), std::string::npos) << soname;
    }
#if __has_include(<gnu/lib-names.h>)
    if (!kShadowMemorySanitizer) {
        EXPECT_EQ(plain.find(LIBM_SO), std::string::npos) << plain;
    }
    EXPECT_NE(mapped({"-gamma", "2", "c.bmp,d.zv"}).find(LIBM_SO), std::string::npos);
#endif
}

}  // namespace
#endif
