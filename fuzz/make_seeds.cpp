// Writes the starting corpus of every fuzz target: small bitmaps of each accepted depth
// and layout, Zarvel files of several tile counts, the encoder's inputs made of such
// bitmaps with a few settings trailers, and the built-in palettes in each file form. Bitmaps of a
// folder given as the second argument (a corpus such as bmpsuite) are added to the reader's and,
// when small, the encoder's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/palettes.h"
#include "fuzz/encoder_input.h"
#include "support/bmp_builder.h"

namespace fs = std::filesystem;

namespace {

struct Seed {
    std::string name;
    std::string bytes;
};

// Binary mode keeps line ends and raw bytes as given, and truncation lets a new run replace a seed
// of the same name.
void write_seed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    std::ofstream stream(folder / name, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The sums wrap at 256: entry 7 gets 259, 178 and 461, stored as 3, 178 and 205. As the factors
// are odd, even 256 entries differ in each of the three values.
std::vector<BmpColour> spread_palette(int entries) {
    std::vector<BmpColour> palette;
    for (int i = 0; i < entries; ++i) {
        palette.push_back({static_cast<std::uint8_t>(37 * i),
                           static_cast<std::uint8_t>(255 - 11 * i),
                           static_cast<std::uint8_t>(90 + 53 * i)});
    }
    return palette;
}

// The remainder keeps each index inside the palette, and adding the row number shifts the pattern
// from row to row. With width 9 and 16 entries, pixel 9 starts the second row and gets (63 + 1) %
// 16 = 0.
std::vector<int> index_pattern(int width, int height, int entries) {
    std::vector<int> indices;
    for (int i = 0; i < width * height; ++i)
        indices.push_back((i * 7 + i / width) % entries);
    return indices;
}

// Three bytes a pixel, row after row without padding. Blue changes with the column, green with the
// row and red with both; values wrap at 256, so column 7 has blue 280, stored as 24.
std::vector<std::uint8_t> colour_pattern(int width, int height) {
    std::vector<std::uint8_t> bgr;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bgr.push_back(static_cast<std::uint8_t>(40 * x));
            bgr.push_back(static_cast<std::uint8_t>(255 - 30 * y));
            bgr.push_back(static_cast<std::uint8_t>(17 * (x + y)));
        }
    }
    return bgr;
}

std::vector<Seed> bitmap_seeds() {
    std::vector<Seed> seeds = {
        {"rgb24_5x7.bmp", make_24bit_bmp(5, 7, colour_pattern(5, 7))},
        {"rgb24_1x1.bmp", make_24bit_bmp(1, 1, colour_pattern(1, 1))},
        {"rgb24_16x12.bmp", make_24bit_bmp(16, 12, colour_pattern(16, 12))},
        {"pal1_33x2.bmp", make_indexed_bmp(1, 33, 2, spread_palette(2), index_pattern(33, 2, 2))},
        {"pal4_9x3.bmp", make_indexed_bmp(4, 9, 3, spread_palette(16), index_pattern(9, 3, 16))},
        {"pal8_7x4.bmp", make_indexed_bmp(8, 7, 4, spread_palette(256), index_pattern(7, 4, 256))},
    };
    // In a bitmap a negative height means that the rows are stored from the top down.
    BmpFields top_down;
    top_down.width = 3;
    top_down.height = -2;
    top_down.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};
    seeds.push_back({"rgb24_top_down.bmp", build_bmp(top_down)});

    // After a 108-byte header the colour table begins 68 bytes later than after the common 40-byte
    // one, so a reader has to go by the declared header size.
    BmpFields long_header;
    long_header.bits_per_pixel = 8;
    long_header.width = 3;
    long_header.height = 2;
    long_header.info_header_size = 108;
    long_header.palette = spread_palette(4);
    long_header.rows = {{0, 1, 2}, {3, 2, 1}};
    seeds.push_back({"pal8_header108.bmp", build_bmp(long_header)});

    // Keeps the depth and size of the bitmap above, but its pixels 200 and 255 point beyond the
    // two colours declared.
    BmpFields few_colours = long_header;
    few_colours.info_header_size = 40;
    few_colours.colours_used = 2;
    few_colours.palette = spread_palette(2);
    few_colours.rows = {{0, 1, 200}, {255, 1, 0}};
    seeds.push_back({"pal8_two_colours.bmp", build_bmp(few_colours)});
    return seeds;
}

// A file that cannot be opened gives an empty string, which fit_for_encoder then keeps out of the
// encoder's corpus.
std::string read_whole(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Bitmaps of the outside corpus, by their path inside it with "/" turned into "_".
std::vector<Seed> corpus_bitmaps(const fs::path& folder) {
    std::vector<Seed> seeds;
    // A missing folder adds no seeds; without this test the iterator would throw.
    if (!fs::is_directory(folder)) return seeds;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bmp") continue;
        std::string name = fs::relative(entry.path(), folder).string();
        // The seeds lie flat in one folder and write_seed makes no subfolders, so g/a.bmp has to
        // become suite_g_a.bmp.
        for (char& c : name)
            if (c == '/') c = '_';
        seeds.push_back({"suite_" + name, read_whole(entry.path())});
    }
    return seeds;
}

// The encoder target takes pictures of at most 1024 pixels; a taller bitmap becomes one by
// declaring fewer rows, which keeps its depth, colour table and row layout.
constexpr std::int64_t kEncoderArea = 1024;

// Rewrites the height inside bytes when the picture is too large, and gives false when it cannot
// be made to fit. A picture 100 wide and 200 tall gets 1024 / 100 = 10 rows. The width is left
// alone because the length of a stored row depends on it, and as it is at most 1024, at least one
// row remains.
bool fit_for_encoder(std::string& bytes) {
    if (bytes.size() < 26) return false;
    auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
    // Width and height are held in 64 bits, so neither the absolute value of the lowest 32-bit
    // height nor the product overflows. Both fields end at byte 26, hence the size test above.
    const std::int64_t width = read_le32(header + 18);
    const std::int64_t height = read_le32(header + 22);
    if (width < 1 || width > kEncoderArea || height == 0) return false;
    if (width * std::llabs(height) <= kEncoderArea) return true;
    const std::int64_t rows = kEncoderArea / width;
    // The sign is kept, so a picture stored from the top down stays so: -200 becomes -10.
    write_le32(header + 22, static_cast<std::uint32_t>(height < 0 ? -rows : rows));
    return true;
}

// Variant 0 is left at the defaults and has to stay first, since it is the one outside bitmaps
// get. A palette above 3 or a filter above 7 would be of no use here, as split_encoder_input turns
// it into 0.
std::vector<EncoderSettings> settings_variants() {
    std::vector<EncoderSettings> variants(6);
    variants[1].scale = 1;
    variants[1].filter = 3;
    variants[1].interpolate = 0;
    variants[2].gamma = 2.2f;
    variants[2].brightness = 70;
    variants[2].grey = true;
    variants[2].debug = true;
    variants[3].centre = 2;
    variants[3].dither = 0;
    variants[3].palette = 1;
    variants[4].scale = 2;
    variants[4].filter = 6;
    variants[4].centre = 3;
    variants[4].noise = 100;
    variants[4].weights = {1, 0, 0, 0};
    variants[5].dither = 1;
    variants[5].noise = 0;
    variants[5].weights = {-3, 20, 0, 7};
    variants[5].palette = 3;
    variants[5].brightness = 10;
    variants[5].gamma = 0.5f;
    return variants;
}

// Patterned plane bytes, so every colour and bit occurs.
std::string screen_file(int tiles) {
    std::string bytes(static_cast<std::size_t>(tiles) * 10240, '\0');
    // The start value is fixed, so each run writes the same files, and a file of fewer tiles is
    // the beginning of one with more. It must not be zero, because the shifts and exclusive ors
    // below would then give zero for ever.
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// Palette files of the built-in tables: GIMP, JASC-PAL and plain hex lists.
void write_palette_seeds(const fs::path& folder) {
    for (int number = 0; number < kBuiltinPaletteCount; ++number) {
        std::string gimp = "GIMP Palette\nName: seed\n#\n";
        // This form states its number of colours in the header, so the 16 has to agree with
        // kPaletteEntries.
        std::string jasc = "JASC-PAL\r\n0100\r\n16\r\n";
        std::string hex;
        for (int entry = 0; entry < kPaletteEntries; ++entry) {
            const std::uint8_t* rgb = builtin_palettes[number].data() + 3 * entry;
            // The longest line is the GIMP one, 19 characters and the closing zero.
            char line[32];
            std::snprintf(line, sizeof line, "%3d %3d %3d\tcolour\n", rgb[0], rgb[1], rgb[2]);
            gimp += line;
            std::snprintf(line, sizeof line, "%d %d %d\r\n", rgb[0], rgb[1], rgb[2]);
            jasc += line;
            std::snprintf(line, sizeof line, "%02x%02x%02x\n", rgb[0], rgb[1], rgb[2]);
            hex += line;
        }
        const std::string name = "palette" + std::to_string(number);
        write_seed(folder, name + ".gpl", gimp);
        write_seed(folder, name + ".pal", jasc);
        write_seed(folder, name + ".hex", hex);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [BITMAP_FOLDER]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path reader = root / "bitmap_reader";
    const fs::path encoder = root / "encoder";
    const fs::path decoder = root / "screen_decoder";
    const fs::path palettes = root / "palette_file";
    // The folders must exist before the first write_seed, which only opens files; those already
    // there are kept with their contents.
    for (const fs::path& folder : {reader, encoder, decoder, palettes})
        fs::create_directories(folder);
    write_palette_seeds(palettes);

    std::vector<Seed> bitmaps = bitmap_seeds();
    // Counted before the outside bitmaps are appended, so an index below it marks a bitmap built
    // here.
    const std::size_t own_bitmaps = bitmaps.size();
    if (argc > 2) {
        for (Seed& seed : corpus_bitmaps(argv[2]))
            bitmaps.push_back(std::move(seed));
    }
    const std::vector<EncoderSettings> variants = settings_variants();
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const Seed& seed = bitmaps[i];
        write_seed(reader, seed.name, seed.bytes);
        // A copy, because fit_for_encoder may change the height; the reader's seed above keeps the
        // bitmap as it was, even if the encoder's corpus leaves it out.
        std::string picture = seed.bytes;
        if (!fit_for_encoder(picture)) continue;
        // Every own bitmap with every variant; the outside ones with the defaults only.
        const std::size_t variant_count = i < own_bitmaps ? variants.size() : 1;
        for (std::size_t v = 0; v < variant_count; ++v) {
            // The trailer goes last, where split_encoder_input looks for it.
            write_seed(encoder, seed.name + ".settings" + std::to_string(v),
                       picture + settings_trailer(variants[v]));
        }
    }
    // One and four tiles are lengths that the encoder target accepts from a conversion, 10240 and
    // 40960 bytes; two, three and five are not.
    for (const int tiles : {1, 2, 3, 4, 5})
        write_seed(decoder, "tiles" + std::to_string(tiles) + ".zv", screen_file(tiles));
    // One byte less than a single tile.
    write_seed(decoder, "short.zv", screen_file(1).substr(0, 10239));
    write_seed(decoder, "empty.zv", "");
    std::printf("seeds: %zu bitmaps, %zu settings variants\n", bitmaps.size(), variants.size());
    return 0;
}
