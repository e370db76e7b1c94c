// GIF pictures through giflib: the first frame laid on its logical screen, interlaced or
// not, with its local colour table or the global one, and the transparent index of the
// graphic control extension before it as transparency. The screen's size is judged from
// its descriptor before anything of it is allocated; the frame is decoded a row at a time
// into the screen, and what lies outside the screen is dropped.

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/pictures/picture_formats.h"
#include "common/platform/file_length.h"

namespace {

// The most pixels a byte of pixel data can give: a code of w bits stands for at most 2^w
// pixels, and codes are at most 12 bits wide.
constexpr std::int64_t kMostPixelsPerDataByte = 4096 * 8 / 12;

// giflib reads through this, from the stream it is given.
int read_from_stream(GifFileType* gif, GifByteType* bytes, int count) {
    auto* stream = static_cast<std::FILE*>(gif->UserData);
    return static_cast<int>(std::fread(bytes, 1, static_cast<std::size_t>(count), stream));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// A failure of giflib as a status: its allocations failing, or the file damaged or cut short.
int status_of(int gif_error) {
    return gif_error == D_GIF_ERR_NOT_ENOUGH_MEM ? kPictureOutOfMemory : kPictureReadError;
}

int failure(const GifFileType* gif) {
    return status_of(gif->Error);
}

// The transparent index a graphic control extension gives, or -1; other extensions are
// passed over.
int read_extension(GifFileType* gif, int& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return failure(gif);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) {
            return kPictureReadError;
        }
        transparent = control.TransparentColor;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failure(gif);
    }
    return 0;
}

// The records up to the first frame's descriptor, read into gif->Image.
int read_to_first_frame(GifFileType* gif, int& transparent) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return failure(gif);
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return DGifGetImageDesc(gif) == GIF_ERROR ? failure(gif) : 0;
        }
        if (type != EXTENSION_RECORD_TYPE) return kPictureReadError;  // no frame at all
        if (const int status = read_extension(gif, transparent); status != 0) return status;
    }
}

// Blue, green, red of every index: the frame's colour table, or the screen's; entries past
// the table are black, and without any table the indices are grey levels.
void fill_colours(const ColorMapObject* map, std::uint8_t (&bgr)[256][3]) {
    for (int index = 0; index < 256; ++index) {
        const auto grey = static_cast<std::uint8_t>(map == nullptr ? index : 0);
        bgr[index][0] = bgr[index][1] = bgr[index][2] = grey;
        if (map == nullptr || index >= map->ColorCount) continue;
        bgr[index][0] = map->Colors[index].Blue;
        bgr[index][1] = map->Colors[index].Green;
        bgr[index][2] = map->Colors[index].Red;
    }
}

// The frame's rows in the order they are stored: an interlaced frame in its four passes.
int stored_row_to_frame_row(int stored, int height, bool interlaced) {
    if (!interlaced) return stored;
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = (height - kStart[pass] + kStep[pass] - 1) / kStep[pass];
        if (stored < rows) return kStart[pass] + stored * kStep[pass];
        stored -= rows;
    }
    return height;  // not reached for stored < height
}

struct Screen {
    int width;
    int height;
    std::uint8_t* pixels;  // blue, green, red
    std::uint8_t* alpha;
    std::size_t covered = 0;  // the pixels the frame puts on the screen opaque
};

// One decoded row of the frame, at frame row y, put on the screen where it lies on it.
void lay_row(const GifImageDesc& frame, int y, const GifByteType* indices,
             const std::uint8_t (&bgr)[256][3], int transparent, Screen& screen) {
    const long row = static_cast<long>(frame.Top) + y;
    if (row >= screen.height) return;
    for (int x = 0; x < frame.Width; ++x) {
        const long column = static_cast<long>(frame.Left) + x;
        if (column >= screen.width) return;
        const std::size_t at = static_cast<std::size_t>(row) * screen.width + column;
        const int index = indices[x];
        const bool clear = index == transparent;
        for (int c = 0; c < 3; ++c)
            screen.pixels[3 * at + c] = clear ? 0 : bgr[index][c];
        screen.alpha[at] = clear ? 0 : 255;
        screen.covered += clear ? 0 : 1;
    }
}

// Beyond what any reader may hold unvouched, the first frame must cover the screen and the
// file be long enough for its pixels, so that a file of a few bytes cannot make the reader
// hold a screen of hundreds of megabytes (see docs/robustness.md).
bool screen_vouched_for(std::FILE* stream, const GifFileType& gif) {
    const std::int64_t pixels = std::int64_t{gif.SWidth} * gif.SHeight;
    if (4 * pixels <= kUnvouchedPictureBytes) return true;
    const GifImageDesc& frame = gif.Image;
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width >= gif.SWidth &&
                        frame.Height >= gif.SHeight;
    const std::int64_t length = stream_length(stream);
    return covers && length >= 0 && length * kMostPixelsPerDataByte >= pixels;
}

int decode_first_frame(GifFileType* gif, int transparent, Screen& screen) {
    const GifImageDesc& frame = gif->Image;
    std::uint8_t bgr[256][3];
    fill_colours(frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap, bgr);
    const ByteBuffer row = allocate_buffer(frame.Width > 0 ? frame.Width : 1);
    if (row == nullptr) return kPictureOutOfMemory;
    for (int stored = 0; stored < frame.Height; ++stored) {
        if (DGifGetLine(gif, row.get(), frame.Width) == GIF_ERROR) return failure(gif);
        const int y = stored_row_to_frame_row(stored, frame.Height, frame.Interlace);
        lay_row(frame, y, row.get(), bgr, transparent, screen);
    }
    return 0;
}

}  // namespace

int read_gif_picture(std::FILE* stream, DecodedPicture& picture) {
    int error = 0;
    const GifHandle gif(DGifOpen(stream, read_from_stream, &error));
    if (gif == nullptr) return status_of(error);
    if (gif->SWidth <= 0 || gif->SHeight <= 0) return kPictureReadError;
    if (!picture_size_allowed(gif->SWidth, gif->SHeight)) return kPictureOutOfMemory;
    int transparent = NO_TRANSPARENT_COLOR;
    if (const int status = read_to_first_frame(gif.get(), transparent); status != 0) {
        return status;
    }
    if (!screen_vouched_for(stream, *gif)) return kPictureReadError;
    const std::size_t count = static_cast<std::size_t>(gif->SWidth) * gif->SHeight;
    ImageBuffer pixels = allocate_buffer(3 * count);
    ByteBuffer alpha = allocate_buffer(count);
    if (pixels == nullptr || alpha == nullptr) return kPictureOutOfMemory;
    // Where the frame does not cover the screen, the screen is transparent.
    std::memset(pixels.get(), 0, 3 * count);
    std::memset(alpha.get(), 0, count);
    Screen screen{gif->SWidth, gif->SHeight, pixels.get(), alpha.get()};
    if (const int status = decode_first_frame(gif.get(), transparent, screen); status != 0) {
        return status;
    }
    picture = DecodedPicture{};
    picture.width = gif->SWidth;
    picture.height = gif->SHeight;
    picture.pixels = std::move(pixels);
    // A frame that covers its screen without a transparent pixel is an opaque picture.
    if (screen.covered != count) picture.alpha = std::move(alpha);
    return 0;
}
