/*
 * Exercises a BMP reader and writer with GoogleTest. Reader tests build a file in code or take one
 * from an on-disk corpus, pass it through load_bitmap and compare the BGR pixels with an expected
 * Picture. Writer tests check stored bytes, read the file back with the reader or let Pillow
 * decode it. The pixel, index and palette generators are deterministic, so a file and its expected
 * picture can come from the same inputs. Cases that need a process limit run in a forked child,
 * which returns the status as its exit code.
 */
#include "common/pictures/bitmap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/image_buffer.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/malformed_bitmaps.h"
#include "support/pillow.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What the reader's outputs hold before a call; a failed call must leave them so.
constexpr int kUntouched = -12345;

using Picture = BgrPicture;

// The picture stays 0 x 0 and empty unless status is 0.
struct LoadResult {
    int status = 0;
    Picture picture;
};

std::string file_in(const ScratchDirectory& directory, const std::string& name) {
    return *directory + "/" + name;
}

// Reads a little-endian field by starting at its highest byte and shifting down to the lowest. The
// bytes 76 4B 00 00 give 0x4B76, which is 19318. A field that runs past the end of the file makes
// at() throw, so a short file fails the test.
std::uint32_t field_at(const std::string& file, std::size_t offset, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise extend its
        // sign over the higher bytes already gathered.
        value =
            value << 8 | static_cast<std::uint8_t>(file.at(offset + static_cast<std::size_t>(i)));
    }
    return value;
}

// Loads path and checks the promises of every call: the file is closed, and a failed
// call leaves the outputs as they were.
LoadResult load_bitmap(const std::string& path) {
    // Counted before the call and compared after it, so a descriptor left open on a failing path
    // shows as well as one left open after success.
    const int descriptors = open_descriptor_count();
    int width = kUntouched;
    int height = kUntouched;
    ImageBuffer pixels;
    LoadResult result;
    result.status = read_bitmap(path.c_str(), width, height, pixels);
    EXPECT_EQ(open_descriptor_count(), descriptors) << path << " was left open";
    if (result.status != 0) {
        EXPECT_EQ(width, kUntouched);
        EXPECT_EQ(height, kUntouched);
        EXPECT_EQ(pixels, nullptr);
        return result;
    }
    result.picture.width = width;
    result.picture.height = height;
    // If a successful call gives no pixels or a size that is not positive, bgr stays empty and the
    // size comparison in expect_same_picture reports it. Starting the product with std::size_t{3}
    // keeps it out of int arithmetic, which a large picture would overflow.
    if (width > 0 && height > 0 && pixels != nullptr) {
        result.picture.bgr.assign(pixels.get(), pixels.get() + std::size_t{3} * width * height);
    }
    return result;
}

// Counts differing pixels and reports them in one failure, not one for each pixel. The ASSERT
// lines make the later reads of both buffers valid, but they return from this function alone, so
// the calling test carries on.
void expect_same_picture(const Picture& actual, const Picture& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.bgr.size(), expected.bgr.size());
    int wrong_pixels = 0;
    std::size_t first_wrong = 0;
    for (std::size_t pixel = 0; pixel < actual.bgr.size() / 3; ++pixel) {
        const auto at = static_cast<std::ptrdiff_t>(3 * pixel);
        if (std::equal(actual.bgr.begin() + at, actual.bgr.begin() + at + 3,
                       expected.bgr.begin() + at)) {
            continue;
        }
        // The old count is 0 at the first mismatch alone, so first_wrong keeps the earliest pixel.
        // At width 5, pixel 12 is reported as x 2, y 2.
        if (wrong_pixels++ == 0) first_wrong = pixel;
    }
    EXPECT_EQ(wrong_pixels, 0) << "first at x " << first_wrong % expected.width << ", y "
                               << first_wrong / expected.width;
}

// ---- Pictures whose faults show: odd sizes, no symmetry, distinct channels ----

// A red F on blue, 5 x 7. Every pixel's three channels differ from each other and from
// its neighbours', so swapped channels, flipped rows or columns and misplaced row
// padding all change the result.
Picture f_picture() {
    static constexpr std::array<const char*, 7> kGlyph = {"#####", "#....", "#....", "####.",
                                                          "#....", "#....", "#...."};
    Picture picture{5, 7, {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const bool ink = kGlyph[static_cast<std::size_t>(y)][x] == '#';
            // Ink at x 1, y 0 becomes blue 0x20, green 0x31, red 0xE0; background at x 1, y 1
            // becomes 0xCF, 0x41, 0x19. With x up to 4 and y up to 6 nothing leaves the range of a
            // byte.
            const int blue = ink ? 0x20 + y : 0xD0 - x;
            const int green = ink ? 0x30 + x : 0x40 + y;
            const int red = ink ? 0xE0 - y : 0x18 + x;
            picture.bgr.insert(picture.bgr.end(),
                               {static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                                static_cast<std::uint8_t>(red)});
        }
    }
    return picture;
}

Picture gradient_picture(int width, int height) {
    Picture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The casts keep the value modulo 256, so any size can be asked for: at x 12, y 8 the
            // first channel is 348 + 56 + 3 = 407, stored as 151. The three formulas differ so
            // that swapped channels show.
            picture.bgr.push_back(static_cast<std::uint8_t>(x * 29 + y * 7 + 3));
            picture.bgr.push_back(static_cast<std::uint8_t>(x * 11 + y * 53 + 100));
            picture.bgr.push_back(static_cast<std::uint8_t>(x * x + y * y * 3 + 200));
        }
    }
    return picture;
}

// Colour-table indices with no pattern along rows or columns.
std::vector<int> scattered_indices(int width, int height, int colours) {
    std::vector<int> indices;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic makes the overflow of the products well defined and the result
            // the same on each run. Using y + 1 gives row 0 a non-zero term too. The later modulo
            // needs colours to be at least 1.
            const std::uint32_t hash = static_cast<std::uint32_t>(x) * 2654435761u ^
                                       static_cast<std::uint32_t>(y + 1) * 40503u;
            indices.push_back(static_cast<int>((hash >> 13) % static_cast<std::uint32_t>(colours)));
        }
    }
    return indices;
}

// No entry is black, so the black of indices beyond a short table stands out.
std::vector<BmpColour> distinct_palette(int entries) {
    // An entry depends on its index alone, so a shorter palette is a prefix of a longer one. The
    // multipliers are odd, so within 256 entries no channel value occurs twice in the same
    // channel. Entry 1 is {48, 168, 253}.
    std::vector<BmpColour> palette;
    for (int i = 0; i < entries; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 37 + 11),
                           static_cast<std::uint8_t>(i * 91 + 77),
                           static_cast<std::uint8_t>(i * 53 + 200)});
    }
    return palette;
}

// The picture a reader makes of the indices; those that table does not cover are black.
Picture expand_indices(int width, int height, const std::vector<int>& indices,
                       const std::vector<BmpColour>& table) {
    // The dimensions are recorded as given; the number of pixels follows from indices, which must
    // therefore hold width x height values or the size check of the comparison fails.
    Picture picture{width, height, {}};
    for (const int index : indices) {
        const BmpColour colour = index < static_cast<int>(table.size())
                                     ? table[static_cast<std::size_t>(index)]
                                     : BmpColour{};
        picture.bgr.insert(picture.bgr.end(), {colour.blue, colour.green, colour.red});
    }
    return picture;
}

BmpFields truecolour_fields(const Picture& picture) {
    // The leading :: is needed: inside this namespace the plain name finds the one-argument
    // overload being defined here, which hides the global function taking width, height and
    // pixels.
    return ::truecolour_fields(picture.width, picture.height, picture.bgr);
}

// ---- Reader: fixtures built in code ----

// The same record as the shared malformed files, so that they join the table as they are.
using ReaderCase = BitmapCase;

// Makes a case that must succeed: the stored status 0 is what makes the parameterized test go on
// to compare pixels.
ReaderCase loads(std::string name, const BmpFields& fields, Picture expected) {
    return {std::move(name), build_bmp(fields), 0, std::move(expected)};
}

// Builds a file with a full colour table of 2, 16 or 256 entries for 1, 4 or 8 bits. The expected
// picture comes from the same indices and palette, without passing through the file format.
ReaderCase indexed_load(std::string name, int bits_per_pixel, int width, int height,
                        std::uint8_t padding_byte) {
    const std::vector<BmpColour> palette = distinct_palette(1 << bits_per_pixel);
    const std::vector<int> indices = scattered_indices(width, height, 1 << bits_per_pixel);
    BmpFields fields = indexed_fields(bits_per_pixel, width, height, palette, indices);
    // The padding is not zero, so a reader that takes padding for pixels gives visibly different
    // colours.
    fields.padding_byte = padding_byte;
    return loads(std::move(name), fields, expand_indices(width, height, indices, palette));
}

std::vector<ReaderCase> row_layout_cases() {
    std::vector<ReaderCase> cases;
    // 5 data bytes and 3 of padding a row in both.
    cases.push_back(indexed_load("OneBit33Wide", 1, 33, 5, 0xA5));
    cases.push_back(indexed_load("FourBit9Wide", 4, 9, 5, 0xA5));
    // Here a row has 7 data bytes and 1 of padding.
    cases.push_back(indexed_load("EightBit7Wide", 8, 7, 3, 0xA5));

    const std::vector<BmpColour> two = distinct_palette(2);
    BmpFields one_bit = palette_fields(1, 9, 2, two);
    // The first entry is the upper row of the expected picture. 0x80 sets pixel 0 there; in the
    // lower row 0x01 sets pixel 7 and the top bit of 0xFF sets pixel 8.
    one_bit.rows = {{0x80, 0x00}, {0x01, 0xFF}};  // the low 7 bits of byte 1 are no pixels
    cases.push_back(loads("OneBitPixelZeroIsBit7", one_bit,
                          expand_indices(9, 2,
                                         {1, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 0, 0, 0, 0, 0, 0, 1, 1},
                                         two)));

    const std::vector<BmpColour> sixteen = distinct_palette(16);
    BmpFields four_bit = palette_fields(4, 3, 1, sixteen);
    four_bit.rows = {{0x12, 0x3F}};  // the low nibble of byte 1 is no pixel
    cases.push_back(
        loads("FourBitPixelZeroIsHighNibble", four_bit, expand_indices(3, 1, {1, 2, 3}, sixteen)));

    // Rows of 3, 6, 9 and 12 data bytes need 1, 2, 3 and 0 bytes of padding, so these four widths
    // cover each possible amount.
    for (const int width : {1, 2, 3, 4}) {
        const Picture picture = gradient_picture(width, 3);
        BmpFields fields = truecolour_fields(picture);
        fields.padding_byte = 0xEE;
        cases.push_back(loads("TrueColour" + std::to_string(width) + "Wide", fields, picture));
    }
    cases.push_back(loads("TrueColourF", truecolour_fields(f_picture()), f_picture()));
    return cases;
}

// An 8-bit picture whose table has table_entries entries and whose colours-used field
// says colours_used; the pixels use indices 0, 1, 2, 255 and a scattering of others.
ReaderCase eight_bit_table(std::string name, int table_entries, std::int32_t colours_used,
                           int entries_read) {
    // The table really stored, the count declared in the header and the entries the reader should
    // take are three separate numbers, so they can disagree. entries_read must not exceed
    // table_entries, because the expected table is cut from the front of the stored one.
    const std::vector<BmpColour> palette = distinct_palette(table_entries);
    std::vector<int> indices = scattered_indices(17, 3, 256);
    // Fixed indices ensure that both ends of the table are used whatever the scattering gives.
    // With 2 entries read, pixels 0 and 1 are coloured while pixels 2 and 3 must be black.
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 2;
    indices[3] = 255;
    BmpFields fields = indexed_fields(8, 17, 3, palette, indices);
    fields.colours_used = colours_used;
    const std::vector<BmpColour> read(palette.begin(), palette.begin() + entries_read);
    return loads(std::move(name), fields, expand_indices(17, 3, indices, read));
}

// A colours-used field of 0 reads 2 to the power of the depth: a reader that took more
// would run past the end of these small files.
ReaderCase small_table_default(std::string name, int bits_per_pixel) {
    const std::vector<BmpColour> palette = distinct_palette(1 << bits_per_pixel);
    const std::vector<int> indices = scattered_indices(3, 2, 1 << bits_per_pixel);
    BmpFields fields = indexed_fields(bits_per_pixel, 3, 2, palette, indices);
    // A table of 256 entries would take 1024 bytes, far more than the table and the two short rows
    // of either file hold.
    fields.colours_used = 0;
    return loads(std::move(name), fields, expand_indices(3, 2, indices, palette));
}

std::vector<ReaderCase> colour_table_cases() {
    std::vector<ReaderCase> cases;
    cases.push_back(eight_bit_table("ColoursUsed0Reads256", 256, 0, 256));
    cases.push_back(eight_bit_table("ColoursUsed2LeavesTheRestBlack", 2, 2, 2));
    // A declared count above 2 to the power of 8 is cut to 256.
    cases.push_back(eight_bit_table("ColoursUsed300Reads256", 256, 300, 256));
    // Four entries are stored but a negative count takes none of them, so the whole picture is
    // expected to be black.
    cases.push_back(eight_bit_table("NegativeColoursUsedReadsNone", 4, -1, 0));
    cases.push_back(small_table_default("OneBitColoursUsed0Reads2", 1));
    cases.push_back(small_table_default("FourBitColoursUsed0Reads16", 4));

    for (const std::int32_t header_size : {108, 124}) {
        // The table starts at 14 + header_size: 122 or 138.
        const std::vector<BmpColour> palette = distinct_palette(16);
        const std::vector<int> indices = scattered_indices(9, 5, 16);
        BmpFields fields = indexed_fields(4, 9, 5, palette, indices);
        fields.info_header_size = header_size;
        cases.push_back(loads("InfoHeader" + std::to_string(header_size), fields,
                              expand_indices(9, 5, indices, palette)));
    }

    // One pixel a row makes stored rows of 4 bytes. The 3 table entries take 12 bytes, so a reader
    // that did not skip them would take them for the first three rows.
    const Picture narrow = gradient_picture(1, 5);
    BmpFields with_table = truecolour_fields(narrow);
    with_table.palette = distinct_palette(3);
    with_table.padding_byte = 0xEE;
    cases.push_back(loads("TrueColourSkipsColourTable", with_table, narrow));

    BmpFields with_gap = truecolour_fields(f_picture());
    // Six bytes are two whole pixels: a reader that ignored the stored offset and began right
    // after the headers would shift the picture by two pixels.
    with_gap.gap_before_pixels = 6;
    cases.push_back(loads("RowsStartAtPixelDataOffset", with_gap, f_picture()));
    return cases;
}

std::vector<ReaderCase> top_down_cases() {
    std::vector<ReaderCase> cases;
    BmpFields top_down = truecolour_fields(f_picture());
    // The expected picture keeps its height of 7, so the reader has to report the positive height
    // as well as leave the rows unflipped.
    top_down.height = -7;
    cases.push_back(loads("NegativeHeightIsTopDown", top_down, f_picture()));

    const std::vector<BmpColour> palette = distinct_palette(16);
    const std::vector<int> indices = scattered_indices(9, 5, 16);
    BmpFields indexed = indexed_fields(4, 9, 5, palette, indices);
    indexed.height = -5;
    cases.push_back(
        loads("NegativeHeightIndexedIsTopDown", indexed, expand_indices(9, 5, indices, palette)));
    return cases;
}

// Joins the cases from four makers into one list. They must share one function type, because the
// braced list holds them as pointers of a single type.
std::vector<ReaderCase> reader_cases() {
    std::vector<ReaderCase> cases;
    for (auto make : {row_layout_cases, colour_table_cases, top_down_cases, malformed_bitmaps}) {
        // The vector returned by make() lives until this loop ends, so its cases can be moved out
        // instead of copied with their file bytes.
        for (ReaderCase& reader_case : make()) {
            cases.push_back(std::move(reader_case));
        }
    }
    return cases;
}

class BitmapReaderFixture : public testing::TestWithParam<ReaderCase> {};

// Writes the case's bytes to a file and loads it. For a refused file the status is all that is
// compared here, since load_bitmap has already checked that the outputs were left alone.
TEST_P(BitmapReaderFixture, GivesItsOutcome) {
    const ReaderCase& reader_case = GetParam();
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "fixture.bmp");
    write_file(path, reader_case.bytes);
    const LoadResult result = load_bitmap(path);
    ASSERT_EQ(result.status, reader_case.status);
    if (reader_case.status == 0) expect_same_picture(result.picture, reader_case.expected);
}

// The case name becomes part of the test name, so names have to be unique across all four makers
// and made of characters GoogleTest accepts, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, BitmapReaderFixture, testing::ValuesIn(reader_cases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) {
                             return info.param.name;
                         });

TEST(BitmapReader, MissingFileCannotBeOpened) {
    const ScratchDirectory scratch = make_scratch_directory();
    EXPECT_EQ(load_bitmap(file_in(scratch, "absent.bmp")).status, kPictureCannotOpen);
}

// Calls the stream function directly, because load_bitmap goes through the path-based one, which
// has to close its file. Here the stream still belongs to the test, and fclose returning 0 shows
// that it was left open.
TEST(BitmapReader, StreamStaysOpenForTheCaller) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "f.bmp");
    write_file(path, build_bmp(truecolour_fields(f_picture())));
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    int width = 0;
    int height = 0;
    ImageBuffer pixels;
    EXPECT_EQ(read_bitmap_stream(stream, width, height, pixels), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    // These two checks must come before the copy below, which takes 3 x 5 x 7 = 105 bytes whatever
    // size was reported.
    ASSERT_EQ(width, 5);
    ASSERT_EQ(height, 7);
    const Picture loaded{width, height, Bytes(pixels.get(), pixels.get() + 3 * 5 * 7)};
    expect_same_picture(loaded, f_picture());
}

// The status of read_bitmap in a child process whose address space may grow by 64 MiB
// only, so a reader that allocates for the declared size fails with -5.
int read_bitmap_with_little_memory(const std::string& path) {
    // The limit is set in a child because it would otherwise stay in force for the rest of the
    // test process.
    const pid_t child = fork();
    if (child == 0) {
        long pages = 0;
        // The first number in statm is the size of the address space in pages. The limit is that
        // size plus 64 MiB, since a fixed limit could already lie below what the process uses.
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (rlim_t{64} << 20);
        const rlimit bounds{limit, limit};
        // If the limit cannot be set, the parent gets -100, so the test does not go on without a
        // limit.
        if (setrlimit(RLIMIT_AS, &bounds) != 0) _exit(100);
        int width = 0;
        int height = 0;
        ImageBuffer pixels;
        // An exit code carries 0 to 255, so the status is sent negated: -5 travels as 5 and the
        // parent negates it again. _exit skips exit handlers and the flushing of stdio buffers
        // copied from the parent, which would print their contents twice.
        _exit(-read_bitmap(path.c_str(), width, height, pixels));
    }
    int wait_status = 0;
    // A failed fork must be ruled out first, because waitpid with -1 waits for any child. INT_MIN
    // stands for no status at all, for example after a child killed by a signal; the normal return
    // lies between 0 and -255, so the two cannot be confused.
    if (child < 0 || waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) {
        return INT_MIN;
    }
    return -WEXITSTATUS(wait_status);
}

// The reader has to compare the file's length with the declared size before it asks for memory. If
// it allocated first, the child's limit would turn the result into the out-of-memory status.
TEST(BitmapReader, ShortFileIsRefusedBeforeAllocating) {
    if (kShadowMemorySanitizer)
        GTEST_SKIP() << "an address-space limit does not work under the sanitizer";
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "huge.bmp");
    // 1200000000 and 2147483646 bytes of picture declared, no rows present.
    for (const BmpFields& fields : {declaring(24, 20000, 20000), declaring(1, 1, 715827882)}) {
        write_file(path, build_bmp(fields));
        EXPECT_EQ(read_bitmap_with_little_memory(path), kPictureReadError)
            << fields.width << " x " << fields.height;
    }
}

// ---- Reader: the bmpsuite corpus ----

struct ManifestRow {
    // Relative to kCorpus with forward slashes, the form in which the directory walk compares it.
    std::string path;
    std::string expected;   // "load" or a status
    std::string reference;  // the .ppm beside the bitmap, or "-"
    // Kept as text because it may be "-"; test for that before converting it.
    std::string header_size;
    std::string bpp;
    std::string compression;
};

// Empty cells between tabs are kept, but a tab at the very end adds no cell. Such a line comes out
// one cell short, and read_manifest reports it.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, '\t'))
        cells.push_back(cell);
    return cells;
}

// Takes the column positions from the first line, so columns may be reordered or added. A file
// that cannot be opened yields no rows and no error here, so callers have to notice an empty list.
std::vector<ManifestRow> read_manifest(const std::string& path) {
    std::ifstream stream(path);
    std::string line;
    std::getline(stream, line);
    std::map<std::string, std::size_t> column;
    const std::vector<std::string> names = split_tabs(line);
    for (std::size_t i = 0; i < names.size(); ++i)
        column[names[i]] = i;
    std::vector<ManifestRow> rows;
    while (std::getline(stream, line)) {
        const std::vector<std::string> cells = split_tabs(line);
        // A line with the wrong number of cells is recorded as a failure and skipped, so one bad
        // line does not hide the results of the others.
        if (cells.size() != names.size()) {
            ADD_FAILURE() << "malformed manifest line: " << line;
            continue;
        }
        // The header has to name all six columns, since operator[] gives position 0 for a name
        // that is not there.
        rows.push_back({cells[column["path"]], cells[column["expected"]],
                        cells[column["reference"]], cells[column["header_size"]],
                        cells[column["bpp"]], cells[column["compression"]]});
    }
    return rows;
}

// Row paths are appended directly to this string, so the slash at the end is needed.
const std::string kCorpus = ZV_SHARED_DIR "/bmpsuite/";

// The kinds the manifest lists as refused that the reader now reads: 16 and 32 bits with or
// without bit fields, and run-length 8 and 4 bits.
bool newly_read(const ManifestRow& row) {
    static const std::set<std::pair<std::string, std::string>> kKinds = {
        {"16", "0"}, {"32", "0"}, {"16", "3"}, {"32", "3"},
        {"16", "6"}, {"32", "6"}, {"8", "1"},  {"4", "2"}};
    // The "-" check has to stand before std::stoi, which throws on text without a number. A row
    // with "-4", header size 40, 16 bits and compression 3 qualifies; the same row with header
    // size 12 does not.
    return row.expected == "-4" && row.header_size != "-" && std::stoi(row.header_size) >= 40 &&
           kKinds.count({row.bpp, row.compression}) == 1;
}

// Pillow's pixels wherever Pillow reads the file (colours whatever their alpha, so that a
// file whose alpha Pillow drops compares too).
void check_newly_read_row(const ManifestRow& row, const LoadResult& result) {
    // Loading is required even without Pillow; the pixel comparison is extra and is left out when
    // Pillow is absent or gives no picture for the file.
    ASSERT_EQ(result.status, 0);
    if (!pillow_available()) return;
    const std::string path = kCorpus + row.path;
    const std::optional<Picture> reference = pillow_composited(path);
    if (reference) expect_same_picture(result.picture, *reference);
}

void check_manifest_row(const ManifestRow& row) {
    const LoadResult result = load_bitmap(kCorpus + row.path);
    // This has to come before the test of expected: these rows still say "-4" in the manifest, and
    // the branch below would demand that refusal.
    if (newly_read(row)) {
        check_newly_read_row(row, result);
        return;
    }
    if (row.expected != "load") {
        char* end = nullptr;
        const long status = std::strtol(row.expected.c_str(), &end, 10);
        // Guards against typing errors in the manifest: a word other than "load" stops strtol
        // before the end, and an empty cell gives 0, so both are rejected. "-4" passes as status
        // -4.
        ASSERT_TRUE(*end == '\0' && status < 0) << "unknown outcome " << row.expected;
        EXPECT_EQ(result.status, status);
        return;
    }
    ASSERT_EQ(result.status, 0);
    Picture reference;
    // The reference name is relative to the bitmap's own directory, not to the corpus root.
    const fs::path reference_path = fs::path(kCorpus + row.path).parent_path() / row.reference;
    ASSERT_TRUE(read_ppm(reference_path.string(), reference)) << reference_path;
    expect_same_picture(result.picture, reference);
}

// A failed ASSERT inside check_manifest_row leaves that row alone, so the loop still reaches the
// rest; the trace names the row in each failure.
TEST(BitmapCorpus, EveryManifestRowGivesItsOutcome) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
    const std::vector<ManifestRow> rows = read_manifest(kCorpus + "MANIFEST.tsv");
    ASSERT_FALSE(rows.empty());
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        check_manifest_row(row);
    }
}

// Checks both directions: each row is listed once and has its file, and each .bmp found in the
// tree has a row. A bitmap added without a row would otherwise go untested unnoticed.
TEST(BitmapCorpus, EveryBitmapHasAManifestRow) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
    std::set<std::string> listed;
    for (const ManifestRow& row : read_manifest(kCorpus + "MANIFEST.tsv")) {
        EXPECT_TRUE(listed.insert(row.path).second) << "two rows for " << row.path;
        EXPECT_TRUE(fs::is_regular_file(kCorpus + row.path)) << "no file " << row.path;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".bmp") continue;
        const std::string relative = fs::relative(entry.path(), kCorpus).generic_string();
        EXPECT_EQ(listed.count(relative), 1u) << "no manifest row for " << relative;
    }
}

// ---- Writer ----

// Rows of distinct bytes: row r, byte i holds a value of both.
Bytes numbered_rows(int row_bytes, int rows) {
    // Row 1, byte 2 holds 6 + 41 + 1 = 48. Both multipliers are odd, so values repeat only after
    // 256 steps along a row or a column, which keeps the 160 rows of the largest picture apart.
    Bytes bytes;
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < row_bytes; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i * 3 + r * 41 + 1));
    }
    return bytes;
}

// Red, green, blue triples, as a PaletteTable holds them.
Bytes palette_triples(int entries) {
    // Uses the colours of distinct_palette, so a file written with these triples can be checked
    // against expand_indices with that palette.
    Bytes triples;
    for (const BmpColour& colour : distinct_palette(entries)) {
        triples.insert(triples.end(), {colour.red, colour.green, colour.blue});
    }
    return triples;
}

// An IndexImage: rows of 4-bit indices, two a byte, the left pixel in the high nibble.
Bytes pack_index_rows(const std::vector<int>& indices, int width) {
    Bytes bytes;
    // The loop ends only when start lands exactly on end(), so the number of indices has to be a
    // multiple of width. Rows are packed one by one because each begins on a new byte: 9 pixels
    // take 5 bytes, the last half used.
    for (auto start = indices.begin(); start != indices.end(); start += width) {
        const Bytes row = pack_index_row(4, std::vector<int>(start, start + width));
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

struct HeaderField {
    std::size_t offset;
    int size;
    std::uint32_t value;
};

void expect_fields(const std::string& file, const std::vector<HeaderField>& fields) {
    for (const HeaderField& field : fields) {
        EXPECT_EQ(field_at(file, field.offset, field.size), field.value)
            << "offset " << field.offset;
    }
}

void expect_colour_table(const std::string& file, const Bytes& triples) {
    for (std::size_t entry = 0; entry < triples.size() / 3; ++entry) {
        SCOPED_TRACE("colour-table entry " + std::to_string(entry));
        // The table follows 14 + 40 bytes of headers. Each entry is stored as blue, green, red and
        // a zero byte, the reverse of the triples, so entry 1 starts at 58 with triples[5].
        // Without a palette the loop checks nothing.
        const std::size_t at = 54 + 4 * entry;
        EXPECT_EQ(static_cast<std::uint8_t>(file.at(at)), triples[3 * entry + 2]);
        EXPECT_EQ(static_cast<std::uint8_t>(file.at(at + 1)), triples[3 * entry + 1]);
        EXPECT_EQ(static_cast<std::uint8_t>(file.at(at + 2)), triples[3 * entry]);
        EXPECT_EQ(file.at(at + 3), '\0');
    }
}

TEST(BitmapWriter, FourBitScreenPictureHasTheFixedHeader) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "screen.bmp");
    const Bytes pixels = numbered_rows(120, 160);
    const Bytes palette = palette_triples(16);
    ASSERT_EQ(write_bitmap(path.c_str(), 4, 16, 240, 240, 160, pixels.data(), palette.data()), 0);
    const std::string file = read_file(path);
    // 54 bytes of headers, 16 x 4 of colour table and 160 rows of 120 bytes: 54 + 64 + 19200. A
    // row of 240 four-bit pixels is already a multiple of 4 bytes and needs no padding.
    ASSERT_EQ(file.size(), 19318u);
    EXPECT_EQ(file.substr(0, 2), "BM");
    expect_fields(file, {{2, 4, 19318},
                         {6, 4, 0},
                         {10, 4, 118},
                         {14, 4, 40},
                         {18, 4, 240},
                         {22, 4, 160},
                         {26, 2, 1},
                         {28, 2, 4},
                         {30, 4, 0},
                         {34, 4, 0},
                         {38, 4, 1512},
                         {42, 4, 1512},
                         {46, 4, 16},
                         {50, 4, 16}});
    expect_colour_table(file, palette);
    // The buffer's last row is stored first.
    EXPECT_EQ(file.substr(118, 120), std::string(pixels.end() - 120, pixels.end()));
    EXPECT_EQ(file.substr(118 + 159 * 120), std::string(pixels.begin(), pixels.begin() + 120));
}

struct WriterLayoutCase {
    const char* name;
    int bits_per_pixel;
    int palette_entries;
    // In pixels, not bytes: a pitch of 5 at 24 bits means source rows 15 bytes apart, of which a
    // width of 3 stores the first 9.
    int pitch;
    int width;
    int height;
    // The distance between rows in the source buffer, which has no padding to 4 bytes, unlike a
    // stored row.
    int source_row_bytes;
    int data_bytes;  // a stored row's pixel bytes
    int padding;     // the zero bytes that follow them
};

// GoogleTest finds this by the argument's type and prints the name in failures; without it, it
// would dump the struct's raw bytes. It has to stay in the namespace of the struct.
void PrintTo(const WriterLayoutCase& layout, std::ostream* out) {
    *out << layout.name;
}

// Stored row lengths worked out by hand for each case.
constexpr WriterLayoutCase kWriterLayouts[] = {
    {"TrueColour101Wide", 24, 0, 101, 101, 3, 303, 303, 1},
    {"TrueColour1Wide", 24, 0, 1, 1, 4, 3, 3, 1},
    {"TrueColourPitchBeyondWidth", 24, 0, 5, 3, 2, 15, 9, 3},
    {"FourBit9Wide", 4, 16, 9, 9, 5, 5, 5, 3},
    {"FourBit240Wide", 4, 16, 240, 240, 2, 120, 120, 0},
    {"OneBit33Wide", 1, 2, 33, 33, 3, 5, 5, 3},
    {"EightBit6Wide", 8, 7, 6, 6, 2, 6, 6, 2},
};

class BitmapWriterLayout : public testing::TestWithParam<WriterLayoutCase> {};

// Rebuilds the expected pixel section from the source buffer and the hand-made row lengths, then
// compares the whole section. Cases without a palette pass a null pointer for it.
TEST_P(BitmapWriterLayout, StoresRowsBottomUpAndPadded) {
    const WriterLayoutCase& layout = GetParam();
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "layout.bmp");
    const Bytes pixels = numbered_rows(layout.source_row_bytes, layout.height);
    const Bytes palette = palette_triples(layout.palette_entries);
    ASSERT_EQ(write_bitmap(path.c_str(), layout.bits_per_pixel, layout.palette_entries,
                           layout.pitch, layout.width, layout.height, pixels.data(),
                           layout.palette_entries > 0 ? palette.data() : nullptr),
              0);
    const std::string file = read_file(path);
    const auto pixel_offset = static_cast<std::uint32_t>(54 + 4 * layout.palette_entries);
    std::string rows;
    // Runs from the last source row to the first, as the file stores them. With pitch 5 and width
    // 3, row 1 starts at byte 15, gives 9 bytes and gets 3 zeros; two such rows make 24 bytes
    // after the 54 of headers.
    for (int r = layout.height - 1; r >= 0; --r) {
        const auto start = pixels.begin() + r * layout.source_row_bytes;
        rows.append(start, start + layout.data_bytes);
        rows.append(static_cast<std::size_t>(layout.padding), '\0');
    }
    ASSERT_EQ(file.size(), pixel_offset + rows.size());
    expect_fields(file, {{2, 4, static_cast<std::uint32_t>(file.size())},
                         {10, 4, pixel_offset},
                         {18, 4, static_cast<std::uint32_t>(layout.width)},
                         {28, 2, static_cast<std::uint32_t>(layout.bits_per_pixel)},
                         {46, 4, static_cast<std::uint32_t>(layout.palette_entries)},
                         {50, 4, static_cast<std::uint32_t>(layout.palette_entries)}});
    expect_colour_table(file, palette);
    EXPECT_TRUE(file.substr(pixel_offset) == rows) << "stored rows differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapWriterLayout, testing::ValuesIn(kWriterLayouts),
                         [](const testing::TestParamInfo<WriterLayoutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BitmapWriter, HeightZeroWritesHeaderAndColourTableOnly) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "empty.bmp");
    const Bytes palette = palette_triples(16);
    // Gives the call a valid pointer although height 0 leaves no row to take from it.
    const std::uint8_t no_pixels = 0;
    ASSERT_EQ(write_bitmap(path.c_str(), 4, 16, 240, 240, 0, &no_pixels, palette.data()), 0);
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), 118u);
    expect_fields(file, {{2, 4, 118}, {10, 4, 118}, {22, 4, 0}});
    expect_colour_table(file, palette);
}

TEST(BitmapWriter, TrueColourReadsBackAsTheSameBuffer) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "round.bmp");
    // At 24 bits the padding equals width modulo 4, so these widths go through each amount several
    // times. The path is reused, so later pictures also replace longer files with shorter ones. A
    // mistake shared by writer and reader can cancel out here, which the byte checks and Pillow
    // tests do not allow.
    for (int width = 1; width <= 11; ++width) {
        for (int height = 1; height <= 11; ++height) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const Picture picture = gradient_picture(width, height);
            ASSERT_EQ(write_bitmap(path.c_str(), 24, 0, width, width, height, picture.bgr.data(),
                                   nullptr),
                      0);
            const LoadResult result = load_bitmap(path);
            ASSERT_EQ(result.status, 0);
            expect_same_picture(result.picture, picture);
        }
    }
}

TEST(BitmapWriter, FourBitReadsBackThroughItsColourTable) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "indexed.bmp");
    const std::vector<int> indices = scattered_indices(9, 5, 16);
    const Bytes pixels = pack_index_rows(indices, 9);
    const Bytes palette = palette_triples(16);
    ASSERT_EQ(write_bitmap(path.c_str(), 4, 16, 9, 9, 5, pixels.data(), palette.data()), 0);
    const LoadResult result = load_bitmap(path);
    ASSERT_EQ(result.status, 0);
    // The reader returns colours, not indices, so the expected picture is expanded with the same
    // 16 colours that were written.
    expect_same_picture(result.picture, expand_indices(9, 5, indices, distinct_palette(16)));
}

TEST(BitmapWriter, MissingDirectoryCannotBeCreated) {
    const ScratchDirectory scratch = make_scratch_directory();
    const Picture picture = f_picture();
    const std::string path = file_in(scratch, "absent/f.bmp");
    EXPECT_EQ(write_bitmap(path.c_str(), 24, 0, 5, 5, 7, picture.bgr.data(), nullptr),
              kPictureCannotCreate);
    // The writer must neither create the missing directory nor leave a file of its own behind.
    EXPECT_TRUE(directory_names(*scratch).empty());
}

TEST(BitmapWriter, FullDeviceIsAWriteError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // 58 bytes fail only when the stream is flushed; 19318 bytes already while writing.
    const Bytes pixel = {1, 2, 3};
    // 54 bytes of headers and one row of 3 + 1 bytes fit in the stream's buffer, so the writer
    // sees this error only if it checks the flush or close as well as the writes.
    EXPECT_EQ(write_bitmap("/dev/full", 24, 0, 1, 1, 1, pixel.data(), nullptr), kPictureWriteError);
    const Bytes pixels = numbered_rows(120, 160);
    const Bytes palette = palette_triples(16);
    EXPECT_EQ(write_bitmap("/dev/full", 4, 16, 240, 240, 160, pixels.data(), palette.data()),
              kPictureWriteError);
}

// The status of write_bitmap in a child process that may not write files longer than
// file_limit bytes.
int write_with_file_limit(const std::string& path, const Picture& picture, rlim_t file_limit) {
    const pid_t child = fork();
    if (child == 0) {
        // By default this signal ends the process once the limit is passed, and the parent would
        // see INT_MIN. When it is ignored, the write itself fails and the writer can report its
        // status.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit bounds{file_limit, file_limit};
        if (setrlimit(RLIMIT_FSIZE, &bounds) != 0) _exit(100);
        _exit(-write_bitmap(path.c_str(), 24, 0, picture.width, picture.width, picture.height,
                            picture.bgr.data(), nullptr));
    }
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) {
        return INT_MIN;
    }
    return -WEXITSTATUS(wait_status);
}

TEST(BitmapWriter, FailedWriteKeepsTheEarlierFile) {
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "picture.bmp");
    // Shorter than the 4096-byte limit, so the limit concerns the new picture alone. A writer that
    // opened the target itself for writing would have lost these bytes before the failure came.
    const std::string earlier(1000, 'e');
    write_file(path, earlier);
    const Picture picture = gradient_picture(64, 64);  // 12342 bytes
    EXPECT_EQ(write_with_file_limit(path, picture, 4096), kPictureWriteError);
    EXPECT_TRUE(read_file(path) == earlier) << "the earlier file was changed";
    // A partly written file under another name would show up here too.
    EXPECT_EQ(directory_names(*scratch), std::vector<std::string>{"picture.bmp"});

    // Without the limit the same write replaces it and leaves nothing else behind.
    EXPECT_EQ(write_with_file_limit(path, picture, RLIM_INFINITY), 0);
    EXPECT_EQ(read_file(path).size(), 12342u);
    EXPECT_EQ(directory_names(*scratch), std::vector<std::string>{"picture.bmp"});
}

// ---- Writer: read back by Pillow ----

const char* const kPython = "/usr/bin/python3";

// Pillow's view of a bitmap: "mode", "size", "palette" and "pixels" (hex) to their values.
std::map<std::string, std::string> pillow_decode(const std::string& path) {
    const ProcessResult result =
        run_program(kPython, {ZV_SOURCE_DIR "/tests/pillow_read.py", path});
    EXPECT_EQ(result.status, 0) << "Pillow could not read " << path;
    std::map<std::string, std::string> values;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        // Splits at the first space only, so "size 13 9" keeps "13 9" as its value. Lines without
        // a space are dropped, and a missing key later reads as an empty string, which fails the
        // caller's comparison.
        if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
}

Bytes from_hex(const std::string& hex) {
    Bytes bytes;
    // Writing the bound as i + 1 < size handles the empty string, where size - 1 would wrap
    // around, and leaves out an odd last digit. "0aff" gives 10 and 255.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(BitmapWriterPillow, TrueColourPicture) {
    if (!pillow_available()) GTEST_SKIP() << "no Pillow for " << kPython;
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "gradient.bmp");
    const Picture picture = gradient_picture(13, 9);
    ASSERT_EQ(write_bitmap(path.c_str(), 24, 0, 13, 13, 9, picture.bgr.data(), nullptr), 0);
    std::map<std::string, std::string> decoded = pillow_decode(path);
    EXPECT_EQ(decoded["mode"], "RGB");
    EXPECT_EQ(decoded["size"], "13 9");
    Bytes rgb = from_hex(decoded["pixels"]);
    // Pillow gives red first while Picture holds blue first, so the outer channels of each pixel
    // change places before the comparison.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    expect_same_picture({13, 9, rgb}, picture);
}

TEST(BitmapWriterPillow, FourBitPictureWithItsPalette) {
    if (!pillow_available()) GTEST_SKIP() << "no Pillow for " << kPython;
    const ScratchDirectory scratch = make_scratch_directory();
    const std::string path = file_in(scratch, "indexed.bmp");
    const std::vector<int> indices = scattered_indices(9, 5, 16);
    const Bytes pixels = pack_index_rows(indices, 9);
    const Bytes palette = palette_triples(16);
    ASSERT_EQ(write_bitmap(path.c_str(), 4, 16, 9, 9, 5, pixels.data(), palette.data()), 0);
    std::map<std::string, std::string> decoded = pillow_decode(path);
    EXPECT_EQ(decoded["mode"], "P");
    EXPECT_EQ(decoded["size"], "9 5");
    const Bytes pillow_palette = from_hex(decoded["palette"]);
    // Pillow may return a longer palette than was stored, so the first 16 x 3 = 48 bytes are
    // compared; this check keeps that range inside the vector.
    ASSERT_GE(pillow_palette.size(), palette.size());
    EXPECT_EQ(Bytes(pillow_palette.begin(), pillow_palette.begin() + 48), palette);
    const Bytes pillow_indices = from_hex(decoded["pixels"]);
    // In mode "P" Pillow gives one byte a pixel, the palette index itself, so the packed nibbles
    // can be compared with the original indices without going through colours.
    EXPECT_EQ(std::vector<int>(pillow_indices.begin(), pillow_indices.end()), indices);
}

}  // namespace
