// The PNG writer. libpng reports errors by a jump out of its code; only write_png_data,
// which holds nothing that needs destroying, is jumped into.

#include "common/pictures/png_writer.h"

#include <png.h>
#include <csetjmp>
#include <memory>

#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "common/platform/output_file.h"

namespace {

// Writes a picture of 4-bit palette indices as a PNG file whose colour 0 is transparent.
// write_indexed_png opens the output, sets up libpng and commits the file once write_png_data has
// sent header, palette, transparency and rows, in that order. The session is also libpng's error
// pointer, which lets the error handler find the jump buffer that write_png_data sets. Its closer
// frees the libpng structures on every return.
struct PngWriteSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::jmp_buf jump;
};

struct PngWriteSessionCloser {
    void operator()(PngWriteSession* session) const {
        if (session->png != nullptr) {
            png_destroy_write_struct(&session->png, &session->info);
        }
        delete session;
    }
};

// libpng requires that an error handler does not return. The value 1 makes setjmp return non-zero
// in write_png_data, which then reports false.
[[noreturn]] void on_png_write_error(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngWriteSession*>(png_get_error_ptr(png))->jump, 1);
}

void on_png_write_warning(png_structp, png_const_charp) {}

// Borrowed pointers: rows holds two pixels a byte, the left one in the high four bits as PNG packs
// them, and palette holds red, green, blue for each entry.
struct IndexedPicture {
    int width;
    int height;
    const std::uint8_t* rows;
    const std::uint8_t* palette;
};

bool write_png_data(PngWriteSession* session, std::FILE* stream, const IndexedPicture* picture) {
    if (setjmp(session->jump) != 0) return false;
    png_init_io(session->png, stream);
    png_set_IHDR(session->png, session->info, static_cast<png_uint_32>(picture->width),
                 static_cast<png_uint_32>(picture->height), 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[kPaletteEntries];
    for (int entry = 0; entry < kPaletteEntries; ++entry) {
        colours[entry] = {picture->palette[3 * entry], picture->palette[3 * entry + 1],
                          picture->palette[3 * entry + 2]};
    }
    png_set_PLTE(session->png, session->info, colours, kPaletteEntries);
    // Colour 0 is the transparent colour: alpha 0 for entry 0, the others stay opaque.
    png_byte transparency[1] = {0};
    png_set_tRNS(session->png, session->info, transparency, 1, nullptr);
    png_write_info(session->png, session->info);
    // Rows follow one another without padding: a width of 128 gives 64 bytes a row, so row 3
    // starts at byte 192.
    const std::size_t row_bytes = static_cast<std::size_t>(picture->width) / 2;
    for (int y = 0; y < picture->height; ++y) {
        png_write_row(session->png, picture->rows + row_bytes * static_cast<std::size_t>(y));
    }
    png_write_end(session->png, session->info);
    return true;
}

}  // namespace

int write_indexed_png(const char* path, int width, int height, const std::uint8_t* rows,
                      const std::uint8_t* palette, OutputRefusal* refusal) {
    // Declared before the session, so that on a failed write the libpng structures are released
    // before the output they point to.
    OutputHandle output = open_output_file(path, refusal);
    if (output == nullptr) return kPictureCannotCreate;
    const std::unique_ptr<PngWriteSession, PngWriteSessionCloser> session(new (std::nothrow)
                                                                              PngWriteSession);
    if (session == nullptr) return kPictureWriteError;
    session->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, session.get(), on_png_write_error,
                                           on_png_write_warning);
    if (session->png == nullptr) return kPictureWriteError;
    // libpng refuses to write more than a million rows unless told otherwise; a screen file
    // of more than 12500 tiles has more.
    png_set_user_limits(session->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    session->info = png_create_info_struct(session->png);
    if (session->info == nullptr) return kPictureWriteError;
    const IndexedPicture picture{width, height, rows, palette};
    if (!write_png_data(session.get(), output->stream, &picture)) return kPictureWriteError;
    // Status 0 needs the commit to succeed as well; the earlier returns leave the output
    // uncommitted.
    return commit_output_file(std::move(output)) ? 0 : kPictureWriteError;
}
