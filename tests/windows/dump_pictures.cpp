// Reads each picture named on the command line as the programs read it and writes what it
// holds beside it, to NAME.dump: "width height alpha\n" (alpha 0 or 1), then the blue,
// green, red bytes and, with alpha, the alpha bytes; or "status N\n" when it cannot be
// read. Built for Linux and for Windows, so that the readers of both can be compared.
#include <cstdio>
#include <string>

#include "common/pictures/picture_reader.h"

namespace {

bool dump(const char* path) {
    DecodedPicture picture;
    const int status = read_picture(path, picture);
    const std::string name = std::string(path) + ".dump";
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) return false;
    if (status != 0) {
        std::fprintf(out, "status %d\n", status);
        return std::fclose(out) == 0;
    }
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    const bool alpha = picture.alpha != nullptr;
    std::fprintf(out, "%d %d %d\n", picture.width, picture.height, alpha ? 1 : 0);
    std::fwrite(picture.pixels.get(), 1, 3 * count, out);
    if (alpha) std::fwrite(picture.alpha.get(), 1, count, out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i)
        failures += dump(argv[i]) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
