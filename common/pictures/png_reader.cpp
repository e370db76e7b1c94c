// PNG pictures through libpng: every colour type and depth, palettes with transparency,
// interlacing; 16-bit samples are rounded to 8 bits.
//
// libpng reports errors by a jump out of its code. Only the small functions below that call
// setjmp are ever jumped into, and they hold nothing that needs destroying; every buffer is
// owned outside them.

#include <png.h>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/pictures/bitmap.h"
#include "common/pictures/picture_formats.h"
#include "common/pictures/picture_rows.h"
#include "common/platform/file_length.h"

namespace {

// libpng's own limit on either side, which bounds what it allocates for a row.
constexpr png_uint_32 kLargestSide = 1000000;
// The reader takes nothing from the chunks beside the picture's, its palette and its
// transparency, and libpng skips the others unread. Those it still reads are small;
// refusing larger allocations for chunks, and keeping few, costs no picture.
constexpr png_alloc_size_t kLargestChunkAllocation = 1 << 20;
constexpr png_uint_32 kMostKeptChunks = 16;

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::jmp_buf jump;
};

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool has_alpha = false;
    int passes = 1;
    std::uint64_t stored_row_bits = 0;  // one row as the file stores it, before filtering
    int bit_depth = 8;                  // of every sample as the file stores it
};

// Where the decoded rows go: straight into their place in the picture (a picture without
// alpha, or a whole picture of blue, green, red, alpha pixels for an interlaced file with
// alpha), or a row at a time through the row buffer.
struct PngTarget {
    std::uint8_t* row;  // null when the rows go straight into decoded
    std::uint8_t* decoded;
    std::size_t stride;
    std::uint8_t* pixels;
    std::uint8_t* alpha;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngSession*>(png_get_error_ptr(png))->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct PngSessionCloser {
    void operator()(PngSession* session) const {
        if (session->png != nullptr) {
            png_destroy_read_struct(&session->png, &session->info, nullptr);
        }
        delete session;
    }
};

bool read_png_header(PngSession* session, std::FILE* stream, PngLayout* layout) {
    if (setjmp(session->jump) != 0) return false;
    png_init_io(session->png, stream);
    png_set_user_limits(session->png, kLargestSide, kLargestSide);
    png_set_keep_unknown_chunks(session->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(session->png, kLargestChunkAllocation);
    png_set_chunk_cache_max(session->png, kMostKeptChunks);
    png_read_info(session->png, session->info);
    layout->width = png_get_image_width(session->png, session->info);
    layout->height = png_get_image_height(session->png, session->info);
    const int colour_type = png_get_color_type(session->png, session->info);
    layout->has_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 ||
                        png_get_valid(session->png, session->info, PNG_INFO_tRNS) != 0;
    layout->bit_depth = png_get_bit_depth(session->png, session->info);
    layout->stored_row_bits = static_cast<std::uint64_t>(layout->width) *
                              png_get_channels(session->png, session->info) * layout->bit_depth;
    return true;
}

// Deflate shrinks data at most 1032 times, so a file shorter than its rows' bytes over
// that cannot hold the picture it declares: it is refused as cut short before a picture of
// the declared size is allocated. A length that cannot be told proves nothing.
bool holds_declared_rows(const PngLayout& layout, std::int64_t file_length) {
    constexpr std::uint64_t kLargestDeflateRatio = 1032;
    if (file_length < 0) return true;
    const std::uint64_t row_bytes = (layout.stored_row_bits + 7) / 8;
    return static_cast<std::uint64_t>(file_length) >=
           row_bytes * layout.height / kLargestDeflateRatio;
}

// Held whole, a picture takes 3 to 5 bytes a pixel whatever its file stores, so that samples
// of fewer than 8 bits can declare 40 times the memory their rows vouch for: the file must
// be long enough for its rows at 8 bits a sample, beyond what any file may cost unvouched.
bool vouches_for_whole_picture(const PngLayout& layout, std::int64_t file_length) {
    const std::uint64_t held =
        std::uint64_t{layout.has_alpha ? 5u : 3u} * layout.width * layout.height;
    if (held <= static_cast<std::uint64_t>(kUnvouchedPictureBytes)) return true;
    PngLayout at_8_bits = layout;
    if (layout.bit_depth < 8)
        at_8_bits.stored_row_bits = layout.stored_row_bits / layout.bit_depth * 8;
    return holds_declared_rows(at_8_bits, file_length);
}

// Every file becomes 8-bit blue, green, red, with alpha when it has any.
bool set_png_transforms(PngSession* session, PngLayout* layout) {
    if (setjmp(session->jump) != 0) return false;
    png_set_expand(session->png);
    png_set_scale_16(session->png);
    png_set_gray_to_rgb(session->png);
    png_set_bgr(session->png);
    layout->passes = png_set_interlace_handling(session->png);
    png_read_update_info(session->png, session->info);
    const std::size_t bytes_per_pixel = layout->has_alpha ? 4 : 3;
    return png_get_rowbytes(session->png, session->info) == bytes_per_pixel * layout->width;
}

bool read_png_rows(PngSession* session, const PngLayout* layout, const PngTarget* target) {
    if (setjmp(session->jump) != 0) return false;
    const std::size_t width = layout->width;
    for (int pass = 0; pass < layout->passes; ++pass) {
        for (png_uint_32 y = 0; y < layout->height; ++y) {
            if (target->row == nullptr) {
                png_read_row(session->png, target->decoded + target->stride * y, nullptr);
                continue;
            }
            png_read_row(session->png, target->row, nullptr);
            store_bgra_row(target->row, static_cast<int>(width), target->pixels + 3 * width * y,
                           target->alpha + width * y);
        }
    }
    return true;
}

// The rows one at a time through the row buffer, split into colours and alpha when it has
// alpha.
bool stream_png_rows(PngSession* session, const PngLayout* layout, const RowSink* sink,
                     const PngTarget* target, int columns) {
    if (setjmp(session->jump) != 0) return false;
    for (png_uint_32 y = 0; y < layout->height; ++y) {
        png_read_row(session->png, target->row, nullptr);
        const int row = static_cast<int>(y);
        if (!sink->wants(sink->user, row)) continue;
        if (!layout->has_alpha) {
            sink->take(sink->user, row, target->row, nullptr);
            continue;
        }
        store_bgra_row(target->row, columns, target->pixels, target->alpha);
        sink->take(sink->user, row, target->pixels, target->alpha);
    }
    return true;
}

int stream_png(PngSession* session, const PngLayout& layout, const RowSink& sink) {
    RowLayout rows;
    rows.width = static_cast<int>(layout.width);
    rows.height = static_cast<int>(layout.height);
    rows.has_alpha = layout.has_alpha;
    const int columns = sink.start(sink.user, rows);
    if (columns <= 0) return kPictureOutOfMemory;
    const ByteBuffer row = allocate_buffer((layout.has_alpha ? 4 : 3) * std::size_t{layout.width});
    const ImageBuffer colours =
        layout.has_alpha ? allocate_buffer(3 * static_cast<std::size_t>(columns)) : nullptr;
    const ByteBuffer alpha = layout.has_alpha ? allocate_buffer(columns) : nullptr;
    if (row == nullptr || (layout.has_alpha && (colours == nullptr || alpha == nullptr))) {
        return kPictureOutOfMemory;
    }
    const PngTarget target{row.get(), nullptr, 0, colours.get(), alpha.get()};
    if (!stream_png_rows(session, &layout, &sink, &target, columns)) return kPictureReadError;
    return 0;
}

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The size in the header chunk, judged before libpng sees the file, so that a picture too
// large for the size rule or for libpng's side limit is refused as out of memory.
bool declared_size_allowed(std::FILE* stream) {
    std::uint8_t bytes[24];
    const bool read = std::fread(bytes, 1, sizeof bytes, stream) == sizeof bytes;
    std::rewind(stream);
    if (!read || std::memcmp(bytes + 12, "IHDR", 4) != 0) return true;
    const std::uint32_t width = big_endian_32(bytes + 16);
    const std::uint32_t height = big_endian_32(bytes + 20);
    if (width == 0 || height == 0) return true;  // damaged, as libpng will find
    return width <= kLargestSide && height <= kLargestSide && picture_size_allowed(width, height);
}

int decode_png(PngSession* session, const PngLayout& layout, DecodedPicture& picture) {
    const std::size_t width = layout.width;
    const std::size_t count = width * layout.height;
    const bool whole = layout.has_alpha && layout.passes > 1;
    const bool by_rows = layout.has_alpha && !whole;
    const ByteBuffer row = by_rows ? allocate_buffer(4 * width) : nullptr;
    ImageBuffer pixels = allocate_buffer((whole ? 4 : 3) * count);
    ByteBuffer alpha = layout.has_alpha ? allocate_buffer(count) : nullptr;
    if (pixels == nullptr || (by_rows && row == nullptr) ||
        (layout.has_alpha && alpha == nullptr)) {
        return kPictureOutOfMemory;
    }
    const PngTarget target{row.get(), pixels.get(), (whole ? 4 : 3) * width, pixels.get(),
                           alpha.get()};
    if (!read_png_rows(session, &layout, &target)) return kPictureReadError;
    if (whole) compact_bgra_picture(pixels.get(), count, alpha.get());
    picture.width = static_cast<int>(layout.width);
    picture.height = static_cast<int>(layout.height);
    picture.pixels = std::move(pixels);
    picture.alpha = std::move(alpha);
    return 0;
}

}  // namespace

int read_png_picture(std::FILE* stream, DecodedPicture& picture, const RowSink* sink) {
    if (!declared_size_allowed(stream)) return kPictureOutOfMemory;
    const std::unique_ptr<PngSession, PngSessionCloser> session(new (std::nothrow) PngSession);
    if (session == nullptr) return kPictureOutOfMemory;
    session->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, session.get(), on_png_error, on_png_warning);
    if (session->png == nullptr) return kPictureOutOfMemory;
    session->info = png_create_info_struct(session->png);
    if (session->info == nullptr) return kPictureOutOfMemory;
    PngLayout layout;
    if (!read_png_header(session.get(), stream, &layout)) return kPictureReadError;
    if (!picture_size_allowed(layout.width, layout.height)) return kPictureOutOfMemory;
    const std::int64_t file_length = stream_length(stream);
    if (!holds_declared_rows(layout, file_length)) return kPictureReadError;
    if (!set_png_transforms(session.get(), &layout)) return kPictureReadError;
    // An interlaced file gives every row once in each pass: it is decoded whole.
    if (sink != nullptr && layout.passes == 1) return stream_png(session.get(), layout, *sink);
    if (!vouches_for_whole_picture(layout, file_length)) return kPictureReadError;
    DecodedPicture decoded;
    if (const int status = decode_png(session.get(), layout, decoded); status != 0) return status;
    picture = std::move(decoded);
    return 0;
}
