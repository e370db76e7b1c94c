// How close a JPEG scaled by zvpack comes to a careful reduction of the same file, decoded
// whole and decoded at a reduced DCT scale: the mean SSIM of the luma of each against a
// reference picture of the target size (a Lanczos reduction, as binary PPM).
//
//   reduced_decode_quality PHOTO.jpg SCALE_MODE REFERENCE.ppm
//
// Prints "<full decode SSIM> <reduced decode SSIM> <reduced width>x<reduced height>".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/pictures/picture_reader.h"
#include "zvpack/scaler.h"

namespace {

// Measures what decoding a JPEG at a reduced size does to the picture scaled from it. The
// photograph is decoded twice, once whole and once with a reduction, each decode is scaled and
// turned into luma, and each luma plane is compared window by window with a reference read from
// disk. The planes hold one number per pixel, row after row from the top, whatever byte order the
// pixels came in, so two planes of equal size can be compared by index alone. No scores are
// printed until the full decode's size has matched the reference's.
struct Luma {
    int width = 0;
    int height = 0;
    std::vector<double> values;
};

Luma luma_of_bgr(const std::uint8_t* bgr, int width, int height) {
    Luma luma{width, height, {}};
    for (std::size_t i = 0; i < std::size_t{1} * width * height; ++i) {
        luma.values.push_back(0.114 * bgr[3 * i] + 0.587 * bgr[3 * i + 1] + 0.299 * bgr[3 * i + 2]);
    }
    return luma;
}

// The pixel count must match the size in the header, so a truncated file is refused. A file that
// cannot be opened yields an empty string, on which the header extraction fails.
bool read_reference(const char* path, Luma& luma) {
    std::ifstream stream(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), {});
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> luma.width >> luma.height >> maximum;
    if (!header || magic != "P6" || maximum != 255) return false;
    // One whitespace byte ends the header. Skipping white space here instead would swallow first
    // pixels whose values happen to be 10 or 32.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    for (std::size_t i = start; i + 2 < bytes.size(); i += 3) {
        const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
        luma.values.push_back(0.299 * at(i) + 0.587 * at(i + 1) + 0.114 * at(i + 2));
    }
    return luma.values.size() == std::size_t{1} * luma.width * luma.height;
}

// Mean SSIM over 8x8 windows, 4 pixels apart.
double mean_ssim(const Luma& a, const Luma& b) {
    const double c1 = 6.5025;   // (0.01 * 255)^2
    const double c2 = 58.5225;  // (0.03 * 255)^2
    double total = 0;
    int windows = 0;
    // Only whole windows count: a width of 18 gives windows at x = 0, 4 and 8, and the last two
    // columns are left out. A picture under 8 pixels either way has no window and scores 0.
    for (int y = 0; y + 8 <= a.height; y += 4) {
        for (int x = 0; x + 8 <= a.width; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int dy = 0; dy < 8; ++dy) {
                for (int dx = 0; dx < 8; ++dx) {
                    // The same index reads both planes, so b must have a's dimensions.
                    const std::size_t i = static_cast<std::size_t>(y + dy) * a.width + x + dx;
                    sa += a.values[i];
                    sb += b.values[i];
                    saa += a.values[i] * a.values[i];
                    sbb += b.values[i] * b.values[i];
                    sab += a.values[i] * b.values[i];
                }
            }
            const double n = 64;
            const double ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total +=
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    return windows == 0 ? 0 : total / windows;
}

// The photograph decoded with the reduction given, scaled as zvpack scales it.
bool scaled_luma(const char* path, int mode, const DecodeReduction& reduction, Luma& luma,
                 int& decoded_width, int& decoded_height) {
    DecodedPicture picture;
    if (read_picture(path, picture, reduction) != 0) return false;
    // A full size of 0 means the decoded size is the photograph's own. The target follows from the
    // unreduced size, so that a reduced decode is scaled to the same target as a whole one.
    const int full_width = picture.full_width != 0 ? picture.full_width : picture.width;
    const int full_height = picture.full_height != 0 ? picture.full_height : picture.height;
    const TargetSize target = scale_target_size(full_width, full_height, mode);
    const ImageBuffer scaled = scale_image(picture.pixels.get(), picture.width, picture.height,
                                           target.width, target.height, 1);
    if (scaled == nullptr) return false;
    luma = luma_of_bgr(scaled.get(), target.width, target.height);
    decoded_width = picture.width;
    decoded_height = picture.height;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PHOTO.jpg SCALE_MODE REFERENCE.ppm\n", argv[0]);
        return 2;
    }
    const int mode = std::stoi(argv[2]);
    const TargetSize box = scale_box_size(mode);
    Luma reference;
    Luma full;
    Luma reduced;
    int width = 0;
    int height = 0;
    // The order matters: both calls write width and height, and the reduced decode comes last
    // because its size is the one printed.
    if (!read_reference(argv[3], reference) ||
        !scaled_luma(argv[1], mode, {}, full, width, height) ||
        !scaled_luma(argv[1], mode, {2 * box.width, 2 * box.height}, reduced, width, height) ||
        full.width != reference.width || full.height != reference.height) {
        std::fprintf(stderr, "cannot read or compare %s\n", argv[1]);
        return 1;
    }
    std::printf("%.4f %.4f %dx%d\n", mean_ssim(full, reference), mean_ssim(reduced, reference),
                width, height);
    return 0;
}
