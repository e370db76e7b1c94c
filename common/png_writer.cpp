// The PNG writer. libpng reports errors by a jump out of its code; only write_png_data,
// which holds nothing that needs destroying, is jumped into.

#include "common/png_writer.h"

#include <csetjmp>
#include <memory>

#include "common/bitmap.h"
#include "common/output_file.h"
#include "common/palettes.h"
#include "common/picture_libraries.h"

namespace {

// Lives on the heap and is reached through pointers, so the fields stay intact across the jump. It
// also owns the loaded library, which has to outlast the two libpng structures made by it.
struct PngWriteSession {
    PngLibrary library;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::jmp_buf jump;
};

// The structures go first, because the function that frees them is reached through the session
// itself. The png pointer is null when its creation failed, and then there is only the session to
// delete.
struct PngWriteSessionCloser {
    void operator()(PngWriteSession* session) const {
        if (session->png != nullptr) {
            session->library.png_destroy_write_struct(&session->png, &session->info);
        }
        delete session;
    }
};

// libpng requires that its error function does not return. The error pointer is the session given
// to png_create_write_struct, and the jump makes setjmp in write_png_data return 1.
[[noreturn]] void on_png_write_error(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngWriteSession*>(png_error_pointer(png))->jump, 1);
}

// Warnings do not stop the write. Passing null instead would make libpng print them to stderr.
void on_png_write_warning(png_structp, png_const_charp) {}

struct IndexedPicture {
    int width;
    int height;
    const std::uint8_t* rows;
    const std::uint8_t* palette;
};

// Takes plain pointers and keeps only trivial locals, because a jump past a C++ destructor that
// should have run is undefined.
bool write_png_data(PngWriteSession* session, std::FILE* stream, const IndexedPicture* picture) {
    if (setjmp(session->jump) != 0) return false;
    session->library.png_init_io(session->png, stream);
    // At bit depth 4 PNG also packs two pixels a byte, left pixel in the high nibble, so the rows
    // go out without repacking.
    session->library.png_set_IHDR(
        session->png, session->info, static_cast<png_uint_32>(picture->width),
        static_cast<png_uint_32>(picture->height), 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[kPaletteEntries];
    for (int entry = 0; entry < kPaletteEntries; ++entry) {
        // Entry 5, for example, comes from palette bytes 15, 16 and 17.
        colours[entry] = {picture->palette[3 * entry], picture->palette[3 * entry + 1],
                          picture->palette[3 * entry + 2]};
    }
    session->library.png_set_PLTE(session->png, session->info, colours, kPaletteEntries);
    // Colour 0 is the transparent colour: alpha 0 for entry 0, the others stay opaque.
    png_byte transparency[1] = {0};
    session->library.png_set_tRNS(session->png, session->info, transparency, 1, nullptr);
    session->library.png_write_info(session->png, session->info);
    // A width of 240 gives 120 bytes a row, so row 3 starts at byte 360.
    const std::size_t row_bytes = static_cast<std::size_t>(picture->width) / 2;
    for (int y = 0; y < picture->height; ++y) {
        session->library.png_write_row(session->png,
                                       picture->rows + row_bytes * static_cast<std::size_t>(y));
    }
    session->library.png_write_end(session->png, session->info);
    return true;
}

}  // namespace

int write_indexed_png(const char* path, int width, int height, const std::uint8_t* rows,
                      const std::uint8_t* palette, OutputRefusal* refusal) {
    // Before the destination is opened, so that a missing library leaves no file behind.
    PngLibrary libpng;
    if (!open_png_library(libpng)) return kBitmapNoPngLibrary;
    OutputHandle output = open_output_file(path, refusal);
    if (output == nullptr) return kBitmapCannotCreate;
    const std::unique_ptr<PngWriteSession, PngWriteSessionCloser> session(new (std::nothrow)
                                                                              PngWriteSession);
    if (session == nullptr) return kBitmapWriteError;
    // The session's closer calls through this copy, so it must be filled before any libpng
    // structure exists.
    session->library = std::move(libpng);
    session->png = session->library.png_create_write_struct(
        PNG_LIBPNG_VER_STRING, session.get(), on_png_write_error, on_png_write_warning);
    if (session->png == nullptr) return kBitmapWriteError;
    session->info = session->library.png_create_info_struct(session->png);
    if (session->info == nullptr) return kBitmapWriteError;
    const IndexedPicture picture{width, height, rows, palette};
    if (!write_png_data(session.get(), output->stream, &picture)) return kBitmapWriteError;
    // Every earlier return drops the output uncommitted. The commit comes only after libpng has
    // written its end chunk.
    return commit_output_file(std::move(output)) ? 0 : kBitmapWriteError;
}
