// zvpack's console texts and the answers that end a run before any file: the banner, the
// usage text, the help and the version.
#include "zvpack/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/screen_image.h"
#include "common/version.h"

namespace {

// Prints the texts that come before and after the packing of files, and settles whether a command
// line is answered with text alone. A version or help request, or a command line that gives
// nothing to pack, ends with an exit status of 0 or 1; otherwise -1 comes back and the run can go
// on. Banner and usage go to stdout and are flushed piece by piece, while the picture hint goes to
// stderr under the program name. The hint is made in one function and printed in another, with an
// empty string between them meaning that there is nothing to say.
constexpr char kProgram[] = "zvpack";

// What the usage text leaves out, for --help.
constexpr char kMoreOptions[] =
    "zvpack: also -refine <passes> (a closer packing), -quiet (no hints, no progress), "
    "--version, and - as a source (standard input) or destination (standard output); see man "
    "zvpack\n";

// ZV_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
const char kBannerTitle[] =
    "zvpack: Windows bitmap to Zarvel converter\n"
    "zvpack " ZV_VERSION ", written by the Zarvel tools authors; free to use and share\n";

// The kinds of picture this build reads besides bitmaps of every kind, to the null.
const char* const kOtherPictureKinds[] = {
#if defined(ZV_WITH_PNG)
    "PNG",
#endif
#if defined(ZV_WITH_JPEG)
    "JPEG",
#endif
#if defined(ZV_WITH_WEBP)
    "WebP",
#endif
#if defined(ZV_WITH_GIF)
    "GIF",
#endif
    nullptr,
};

// Ends in a prompt without a newline, so that the cursor stays beside it during the wait for a
// key.
const char kUsageFirstPart[] =
    "Usage: zvpack [options] <file[,dest]> [file[,dest]...]\n"
    "Available options are:\n"
    "-palette <value>    - Select palette [0]\n"
    "                      0 - original\n"
    "                      1 - V9938\n"
    "                      2 - original/black and white\n"
    "                      3 - V9938/black and white\n"
    "-dither <mode>      - Select dither mode [3]\n"
    "                      0 - No dither\n"
    "                      1 - 1st pass\n"
    "                      2 - 2nd pass\n"
    "                      3 - Both passes\n"
    "-weight <1,2,3,4>   - Set F-S dithering error weights [7,5,3,1]\n"
    "-noise <level>      - Select dithering noise level [50]\n"
    "                      0 - Minimum   100 - Maximum\n"
    "-centre <mode>      - Select centring mode [0]\n"
    "                      0 - Do not centre image\n"
    "                      1 - Centre image to 240x160\n"
    "                      2 - Centre image to 480x320\n"
    "                      3 - Centre image to 480x640\n"
    "-- More --";

// The leading newline ends the prompt line of the first part.
const char kUsageSecondPart[] =
    "\n"
    "-scale <mode>       - Select scaling mode [0]\n"
    "                      0 - Do not scale bitmap\n"
    "                      1 - Scale bitmap to 240x160\n"
    "                      2 - Scale bitmap to 480x320\n"
    "                      3 - Scale bitmap to 480x640\n"
    "-interpolate <mode> - Select interpolation mode used for scaling [1]\n"
    "                      0 - Do not use interpolation\n"
    "                      1 - Use linear interpolation\n"
    "-gamma <value>      - Select gamma adjustment [1.0]\n"
    "-brightness <value> - Select image brightness [50]\n"
    "                      0 - Darkest   100 - Brightest\n"
    "-grey               - Convert image to greyscale\n"
    "-filter <value>     - Select filter to apply to image data [0]\n"
    "                      0 - No filter\n"
    "                      1 - Smooth\n"
    "                      2 - Smooth +\n"
    "                      3 - Detail\n"
    "                      4 - Edge enhance\n"
    "                      5 - Edge enhance +\n"
    "                      6 - Find edges\n"
    "                      7 - Contour\n"
    "-debug              - Write pre-processing results to GAMMA.bmp,\n"
    "                      BRIGHT.bmp,GREY.bmp,SCALE.bmp and FILTER.bmp\n";

// "This program supports every kind of Windows bitmap, PNG, JPEG, WebP and GIF".
std::string picture_kinds_line() {
    std::string line = "This program supports every kind of Windows bitmap";
    for (const char* const* kind = kOtherPictureKinds; *kind != nullptr; ++kind) {
        // Looking one entry ahead is within the array because the current entry is not the closing
        // null. With PNG and GIF built in, the line gains ", PNG" and then " and GIF"; with no
        // other kinds it stops after "bitmap".
        line += kind[1] == nullptr ? " and " : ", ";
        line += *kind;
    }
    return line + "\n";
}

// Flushing at once shows a prompt that has no newline and keeps stdout text in order with what
// goes to stderr.
void print_flushed(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int answer_command_line(const ParsedCommandLine& parsed) {
    // Tested before the banner is printed, so that a version request yields a single line.
    if (parsed.pass.request == CommandLineRequest::version) {
        print_flushed("zvpack " ZV_VERSION "\n");
        return 0;
    }
    print_flushed(kBannerTitle);
    print_flushed(picture_kinds_line().c_str());
    if (parsed.pass.request == CommandLineRequest::help) {
        print_flushed(kUsageFirstPart);
        print_flushed(kUsageSecondPart);
        std::fputs(kMoreOptions, stderr);
        return 0;
    }
    // Comes after the help branch, so help shows no notes, and before the usage text, so the notes
    // stand above it.
    print_notes(kProgram, parsed.pass.notes, parsed.settings.quiet);
    // An unusable command line stops here even when it names files.
    if (!parsed.pass.usable || parsed.file_count == 0) {
        // The read that follows only holds back the second part: its result is dropped, and at end
        // of input it returns at once.
        print_flushed(kUsageFirstPart);
        (void)std::getchar();
        print_flushed(kUsageSecondPart);
        return 1;
    }
    // Negative, so it can't be confused with the exit statuses 0 and 1.
    return -1;
}

void print_run_end(const ParsedCommandLine& parsed, int failed) {
    print_failure_count(kProgram, failed, parsed.file_count, parsed.settings.quiet);
}

std::string cut_picture_hint(const EncoderSettings& settings, const std::string& source, int width,
                             int height) {
    // Any scaling or centring mode suppresses the hint, whatever the picture's size.
    if (settings.scale != 0 || settings.centre != 0) return "";
    // A picture exactly as large as the area loses nothing and gets no hint.
    if (width <= kAreaWidth && height <= kAreaHeight) return "";
    // Each side is limited separately: a picture that is too tall but narrow enough is reported
    // with its own full width.
    return source + " is " + std::to_string(width) + "x" + std::to_string(height) +
           ", larger than the screen: only its top-left " +
           std::to_string(std::min(width, kAreaWidth)) + "x" +
           std::to_string(std::min(height, kAreaHeight)) +
           " is packed; -scale 1, 2 or 3 fits it whole into 240x160, 480x320 or 480x640";
}

void print_picture_hint(const EncoderSettings& settings, const std::string& hint) {
    if (settings.quiet || hint.empty()) return;
    // Pushes out pending stdout text first, so that the hint appears after it where both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, hint.c_str());
    std::fflush(stderr);
}
