// PNG, JPEG, GIF, TIFF and WebP pictures read through the Windows Imaging Component (WIC),
// into the same record the libraries' readers fill elsewhere, and 4-bit palette PNG files
// written through its PNG encoder.
//
// Each file is read into memory and its own header judged before WIC sees it: Wine's
// decoders, and some of Windows', decode the whole picture when the decoder is made, so the
// size rule (and the length a large picture needs) must hold first. What WIC reports badly
// or not at all is taken from the file's bytes: a JPEG's EXIF orientation, a PNG's
// transparency chunk, a GIF frame's place on its screen. 16-bit PNG samples are read at 16
// bits and rounded as libpng rounds them; WebP is read where the system has a codec for it.

#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/byte_order.h"
#include "common/palettes.h"
#include "common/pictures/bitmap.h"
#include "common/pictures/exif_orientation.h"
#include "common/pictures/picture_formats.h"
#include "common/pictures/png_writer.h"
#include "common/platform/output_file.h"

namespace {

constexpr std::size_t kMaximumFileBytes = INT32_MAX;
// libpng's own limit on either side, kept so that both builds refuse the same files.
constexpr std::uint32_t kLargestPngSide = 1000000;

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using Com = std::unique_ptr<T, ComReleaser>;

// COM for the calling thread, for as long as a picture is read or written.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    // A thread already in a single-threaded apartment can still use WIC.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

Com<IWICImagingFactory> create_factory() {
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory)))) {
        return nullptr;
    }
    return Com<IWICImagingFactory>(factory);
}

int failure_status(HRESULT result) {
    return result == E_OUTOFMEMORY ? kPictureOutOfMemory : kPictureReadError;
}

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The bitmap reader's field, which is sign-extended, as the unsigned field it is here.
unsigned le16(const std::uint8_t* bytes) {
    return static_cast<unsigned>(read_le16(bytes)) & 0xFFFFu;
}

unsigned big_endian_16(const std::uint8_t* bytes) {
    return unsigned{bytes[0]} << 8 | bytes[1];
}

// The file's bytes in memory.
struct FileBytes {
    ByteBuffer bytes;
    std::size_t length = 0;
    const std::uint8_t* data() const { return bytes.get(); }
};

// What the file's own header says, judged before WIC decodes anything.
struct Header {
    int status = 0;               // 0 when the picture may be decoded
    bool wide_samples = false;    // 16-bit samples, read through WIC's 64-bit format
    bool has_alpha = false;       // the Linux readers' rule: kept even when all opaque
    bool alpha_if_clear = false;  // alpha only when some pixel is not opaque
    bool on_screen = false;       // the frame laid on its screen at left, top (GIF)
    // A GIF's colours of every index, blue, green, red, alpha, from the file: WIC's palette
    // of a file without a colour table is not to be relied on (Wine's faults).
    std::uint8_t colours[256][4] = {};
    int orientation = 1;
    long left = 0;  // the first frame's place on its screen (GIF)
    long top = 0;
    std::int64_t width = 0;  // the screen (GIF), or the picture as stored
    std::int64_t height = 0;
};

// The size rule, and for a picture beyond what may be held unvouched, a file long enough
// for the data it declares: pixels_per_byte is the most a byte of the format can give.
int judge_size(std::int64_t width, std::int64_t height, std::size_t length,
               std::int64_t pixels_per_byte) {
    if (width <= 0 || height <= 0) return kPictureReadError;
    if (!picture_size_allowed(width, height)) return kPictureOutOfMemory;
    if (5 * width * height <= kUnvouchedPictureBytes) return 0;
    return static_cast<std::int64_t>(length) * pixels_per_byte >= width * height
               ? 0
               : kPictureReadError;
}

// libpng's rule: a transparency chunk of the wrong length for its colour type is ignored,
// and a palette keeps no more entries than its depth numbers.
bool transparency_valid(int colour_type, int depth, std::uint32_t palette_entries,
                        std::uint32_t length) {
    if (colour_type == 0) return length == 2;
    if (colour_type == 2) return length == 6;
    if (colour_type != 3 || depth > 8) return false;  // a damaged header, as libpng finds
    const std::uint32_t kept = std::min(palette_entries, std::uint32_t{1} << depth);
    return length > 0 && length <= kept;
}

// PNG: the header chunk, and a valid transparency chunk before the data.
Header png_header(const FileBytes& file) {
    Header header;
    const std::uint8_t* bytes = file.data();
    if (file.length < 33 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
        header.status = kPictureReadError;
        return header;
    }
    header.width = big_endian_32(bytes + 16);
    header.height = big_endian_32(bytes + 20);
    const int depth = bytes[24];
    const int colour_type = bytes[25];
    header.wide_samples = depth == 16;
    header.has_alpha = (colour_type & 4) != 0;
    std::uint32_t palette_entries = 0;
    for (std::size_t at = 8; at + 8 <= file.length;) {
        const std::uint32_t length = big_endian_32(bytes + at);
        if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) break;
        if (std::memcmp(bytes + at + 4, "PLTE", 4) == 0) palette_entries = length / 3;
        if (std::memcmp(bytes + at + 4, "tRNS", 4) == 0) {
            header.has_alpha |= transparency_valid(colour_type, depth, palette_entries, length);
        }
        if (length > file.length) break;
        at += std::size_t{length} + 12;
    }
    if (header.width > kLargestPngSide || header.height > kLargestPngSide) {
        header.status =
            header.width == 0 || header.height == 0 ? kPictureReadError : kPictureOutOfMemory;
        return header;
    }
    // Deflate shrinks data at most 1032 times; a row holds at least a bit a pixel.
    header.status = judge_size(header.width, header.height, file.length, 1032 * 8);
    return header;
}

bool is_frame_marker(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// True when an end-of-image marker follows the first scan: a file cut short has none.
bool jpeg_has_end(const FileBytes& file, std::size_t scan) {
    const std::uint8_t* bytes = file.data();
    for (std::size_t at = scan; at + 1 < file.length; ++at) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xD9) return true;
    }
    return false;
}

// JPEG: the frame header's size and the EXIF orientation, from the segments before the
// first scan.
Header jpeg_header(const FileBytes& file) {
    Header header;
    header.status = kPictureReadError;
    const std::uint8_t* bytes = file.data();
    std::size_t at = 2;
    while (at + 4 <= file.length) {
        if (bytes[at] != 0xFF) return header;
        const unsigned marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Markers that stand alone, without a length.
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = big_endian_16(bytes + at + 2);
        if (length < 2 || at + 2 + length > file.length) return header;
        const std::uint8_t* segment = bytes + at + 4;
        if (marker == 0xE1 && header.orientation == 1) {
            header.orientation = exif_orientation(segment, length - 2);
        }
        if (is_frame_marker(marker) && length >= 7) {
            header.height = big_endian_16(segment + 1);
            header.width = big_endian_16(segment + 3);
        }
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    if (header.width == 0 || !jpeg_has_end(file, at)) return header;
    // A block of 64 pixels takes at least a bit.
    header.status = judge_size(header.width, header.height, file.length, 64 * 8);
    return header;
}

// Passes over a GIF's data sub-blocks from at; file.length when they run past the end.
std::size_t skip_sub_blocks(const FileBytes& file, std::size_t at) {
    while (at < file.length && file.data()[at] != 0)
        at += std::size_t{file.data()[at]} + 1;
    return at < file.length ? at + 1 : file.length;
}

// A GIF's colour table at at, of the size its flags give; entries past it stay black, and
// without any table the indices are grey levels, as giflib's reader has them.
void take_gif_colours(const FileBytes& file, std::size_t at, int flags, Header& header) {
    const std::size_t entries = std::size_t{1} << ((flags & 7) + 1);
    for (std::size_t index = 0; index < 256; ++index) {
        std::uint8_t* colour = header.colours[index];
        const bool listed = (flags & 0x80) != 0 && index < entries;
        if (listed && at + 3 * index + 3 > file.length) continue;
        for (int c = 0; c < 3; ++c) {
            const auto grey = static_cast<std::uint8_t>((flags & 0x80) == 0 ? index : 0);
            colour[c] = listed ? file.data()[at + 3 * index + 2 - c] : grey;
        }
        colour[3] = 255;
    }
}

std::size_t gif_table_bytes(int flags) {
    return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0;
}

// GIF: the screen descriptor, the first frame's place on it, its colours and the
// transparent index of the graphic control extension before it.
Header gif_header(const FileBytes& file) {
    Header header;
    header.status = kPictureReadError;
    header.alpha_if_clear = true;
    header.on_screen = true;
    const std::uint8_t* bytes = file.data();
    if (file.length < 13) return header;
    header.width = le16(bytes + 6);
    header.height = le16(bytes + 8);
    std::size_t at = 13 + gif_table_bytes(bytes[10]);
    int transparent = -1;
    while (at + 1 < file.length && bytes[at] == 0x21) {
        if (bytes[at + 1] == 0xF9 && at + 7 < file.length && bytes[at + 2] >= 4) {
            transparent = (bytes[at + 3] & 1) != 0 ? bytes[at + 6] : -1;
        }
        at = skip_sub_blocks(file, at + 2);
    }
    if (at + 10 > file.length || bytes[at] != 0x2C) return header;
    header.left = le16(bytes + at + 1);
    header.top = le16(bytes + at + 3);
    // WIC decodes the whole frame, which may pass the screen's edges: the file must be
    // long enough for a large one, as giflib would find its data running out.
    const std::int64_t frame_width = le16(bytes + at + 5);
    const std::int64_t frame_height = le16(bytes + at + 7);
    if (frame_width * frame_height > 0 &&
        judge_size(frame_width, frame_height, file.length, 4096 * 8 / 12) != 0) {
        return header;
    }
    const int local = bytes[at + 9];
    if ((local & 0x80) != 0) {
        take_gif_colours(file, at + 10, local, header);
    } else {
        take_gif_colours(file, 13, bytes[10], header);
    }
    if (transparent >= 0) header.colours[transparent][3] = 0;
    // A code of 12 bits stands for at most 4096 pixels.
    header.status = judge_size(header.width, header.height, file.length, 4096 * 8 / 12);
    return header;
}

// TIFF: the size in the first directory.
Header tiff_header(const FileBytes& file) {
    Header header;
    header.status = kPictureReadError;
    const std::uint8_t* bytes = file.data();
    const bool little = bytes[0] == 'I';
    auto read16 = [&](std::size_t at) {
        return little ? le16(bytes + at) : big_endian_16(bytes + at);
    };
    auto read32 = [&](std::size_t at) {
        return little ? std::uint32_t{read16(at + 2)} << 16 | read16(at)
                      : std::uint32_t{read16(at)} << 16 | read16(at + 2);
    };
    if (file.length < 8) return header;
    const std::size_t directory = read32(4);
    if (directory + 2 > file.length) return header;
    const std::size_t entries = read16(directory);
    for (std::size_t entry = 0; entry < entries; ++entry) {
        const std::size_t at = directory + 2 + 12 * entry;
        if (at + 12 > file.length) return header;
        const unsigned tag = read16(at);
        const unsigned type = read16(at + 2);
        const std::int64_t value = type == 3 ? read16(at + 8) : read32(at + 8);
        if (tag == 256) header.width = value;
        if (tag == 257) header.height = value;
    }
    header.alpha_if_clear = true;
    // Deflate's ratio bounds what a byte of the common compressions gives.
    header.status = judge_size(header.width, header.height, file.length, 1032 * 8);
    return header;
}

// The 16-bit layouts a decoder may give natively, which are widened to 64-bit RGBA here
// where its converter does not do it (Wine's).
enum class WideLayout { kRgba, kRgb, kGrey, kNone };

WideLayout wide_layout_of(const WICPixelFormatGUID& format) {
    if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) return WideLayout::kRgba;
    if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) return WideLayout::kRgb;
    if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) return WideLayout::kGrey;
    return WideLayout::kNone;
}

int wide_bytes(WideLayout layout) {
    return layout == WideLayout::kRgba ? 8 : layout == WideLayout::kRgb ? 6 : 2;
}

// Pixel x of a row of 16-bit samples as red, green, blue, alpha.
void wide_pixel(const std::uint8_t* row, WideLayout layout, std::uint32_t x,
                std::uint16_t (&rgba)[4]) {
    const int channels = wide_bytes(layout) / 2;
    std::uint16_t samples[4] = {0, 0, 0, 0xFFFF};
    std::memcpy(samples, row + std::size_t{2u * channels} * x, 2 * channels);
    if (layout == WideLayout::kGrey) samples[1] = samples[2] = samples[0];
    std::memcpy(rgba, samples, sizeof samples);
}

// libpng's rounding of a 16-bit sample to 8 bits.
std::uint8_t scale_16(unsigned sample) {
    const int high = static_cast<int>(sample >> 8);
    const int low = static_cast<int>(sample & 0xFF);
    return static_cast<std::uint8_t>(high + (((low - high + 128) * 65535) >> 24));
}

// One stored row in WIC's layout as blue, green, red and alpha bytes.
void store_row(const std::uint8_t* row, const Header& header, WideLayout layout,
               std::uint32_t width, std::uint8_t* bgra) {
    const bool wide = header.wide_samples;
    for (std::uint32_t x = 0; x < width; ++x) {
        if (header.on_screen) {
            std::memcpy(bgra + 4 * x, header.colours[row[x]], 4);
            continue;
        }
        if (!wide) {
            std::memcpy(bgra + 4 * x, row + 4 * x, 4);
            continue;
        }
        std::uint16_t rgba[4];
        wide_pixel(row, layout, x, rgba);
        bgra[4 * x] = scale_16(rgba[2]);
        bgra[4 * x + 1] = scale_16(rgba[1]);
        bgra[4 * x + 2] = scale_16(rgba[0]);
        bgra[4 * x + 3] = scale_16(rgba[3]);
    }
}

// Where the frame's pixels go: the upright picture, or the frame's place on its screen.
struct Placement {
    const Header& header;
    std::uint32_t width;  // of the frame as stored
    std::uint32_t height;
    std::uint8_t* pixels;
    std::uint8_t* alpha;
    std::size_t clear = 0;  // pixels that are not opaque
};

void place_row(const std::uint8_t* bgra, std::uint32_t y, Placement& placement) {
    const Header& header = placement.header;
    for (std::uint32_t x = 0; x < placement.width; ++x) {
        std::size_t at = 0;
        if (header.on_screen) {
            const std::int64_t column = header.left + x;
            const std::int64_t row = header.top + y;
            if (column >= header.width || row >= header.height) continue;
            at = static_cast<std::size_t>(row * header.width + column);
        } else {
            at = upright_index(header.orientation, x, y, placement.width, placement.height);
        }
        const std::uint8_t alpha = bgra[4 * x + 3];
        // A fully transparent pixel of a GIF is black, as giflib's reader leaves it.
        const bool blank = header.on_screen && alpha == 0;
        for (int c = 0; c < 3; ++c)
            placement.pixels[3 * at + c] = blank ? 0 : bgra[4 * x + c];
        placement.alpha[at] = alpha;
        placement.clear += alpha != 255 ? 1 : 0;
    }
}

Com<IWICBitmapSource> converted_frame(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                      bool wide, HRESULT& result) {
    IWICFormatConverter* converter = nullptr;
    result = factory->CreateFormatConverter(&converter);
    if (FAILED(result)) return nullptr;
    Com<IWICFormatConverter> owned(converter);
    result = converter->Initialize(
        frame, wide ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA,
        WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(result)) return nullptr;
    return Com<IWICBitmapSource>(owned.release());
}

// layout is that of the source's rows when the picture has 16-bit samples.
int copy_frame(IWICBitmapSource* source, const Header& header, WideLayout layout,
               DecodedPicture& picture) {
    UINT width = 0;
    UINT height = 0;
    if (FAILED(source->GetSize(&width, &height)) || width == 0 || height == 0) {
        return kPictureReadError;
    }
    const bool screen = header.on_screen;
    if (!screen && (width != header.width || height != header.height)) return kPictureReadError;
    const bool swapped = !screen && orientation_swaps_sides(header.orientation);
    const std::size_t count = static_cast<std::size_t>(header.width) * header.height;
    const std::size_t row_bytes = std::size_t(screen                ? 1
                                              : header.wide_samples ? wide_bytes(layout)
                                                                    : 4) *
                                  width;
    const ByteBuffer row = allocate_buffer(row_bytes);
    const ByteBuffer bgra = allocate_buffer(4 * std::size_t{width});
    ImageBuffer pixels = allocate_buffer(3 * count);
    ByteBuffer alpha = allocate_buffer(count);
    if (row == nullptr || bgra == nullptr || pixels == nullptr || alpha == nullptr) {
        return kPictureOutOfMemory;
    }
    // Where a GIF's frame leaves its screen uncovered, the screen is transparent.
    std::memset(pixels.get(), 0, 3 * count);
    std::memset(alpha.get(), 0, count);
    Placement placement{header, width, height, pixels.get(), alpha.get()};
    for (UINT y = 0; y < height; ++y) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        const HRESULT result = source->CopyPixels(&rect, static_cast<UINT>(row_bytes),
                                                  static_cast<UINT>(row_bytes), row.get());
        if (FAILED(result)) return failure_status(result);
        store_row(row.get(), header, layout, width, bgra.get());
        place_row(bgra.get(), y, placement);
    }
    if (screen) placement.clear += count - std::size_t{width} * height;
    picture = DecodedPicture{};
    picture.width = static_cast<int>(swapped ? header.height : header.width);
    picture.height = static_cast<int>(swapped ? header.width : header.height);
    picture.pixels = std::move(pixels);
    if (header.has_alpha || (header.alpha_if_clear && placement.clear != 0))
        picture.alpha = std::move(alpha);
    return 0;
}

int decode_with_wic(const FileBytes& file, const Header& header, DecodedPicture& picture) {
    const ComApartment apartment;
    if (!apartment.usable()) return kPictureOutOfMemory;
    const Com<IWICImagingFactory> factory = create_factory();
    if (factory == nullptr) return kPictureIncompatible;
    IWICStream* stream = nullptr;
    HRESULT result = factory->CreateStream(&stream);
    if (FAILED(result)) return failure_status(result);
    const Com<IWICStream> owned_stream(stream);
    result = stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                          static_cast<DWORD>(file.length));
    if (FAILED(result)) return failure_status(result);
    IWICBitmapDecoder* decoder = nullptr;
    result =
        factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    // No codec for the kind: the system cannot read it.
    if (result == WINCODEC_ERR_COMPONENTNOTFOUND) return kPictureIncompatible;
    if (FAILED(result)) return failure_status(result);
    const Com<IWICBitmapDecoder> owned_decoder(decoder);
    IWICBitmapFrameDecode* frame = nullptr;
    result = decoder->GetFrame(0, &frame);
    if (FAILED(result)) return failure_status(result);
    const Com<IWICBitmapFrameDecode> owned_frame(frame);
    // A GIF frame is read as the indices it stores, coloured from the file's own tables.
    if (header.on_screen) {
        WICPixelFormatGUID format{};
        if (FAILED(frame->GetPixelFormat(&format)) ||
            !IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) {
            return kPictureReadError;
        }
        return copy_frame(frame, header, WideLayout::kNone, picture);
    }
    const Com<IWICBitmapSource> source =
        converted_frame(factory.get(), frame, header.wide_samples, result);
    if (source != nullptr) return copy_frame(source.get(), header, WideLayout::kRgba, picture);
    // A converter without 64-bit RGBA: the frame's own 16-bit samples.
    WICPixelFormatGUID format{};
    if (!header.wide_samples || FAILED(frame->GetPixelFormat(&format)) ||
        wide_layout_of(format) == WideLayout::kNone) {
        return failure_status(result);
    }
    return copy_frame(frame, header, wide_layout_of(format), picture);
}

int read_with_wic(std::FILE* stream, Header (*judge)(const FileBytes&), DecodedPicture& picture) {
    FileBytes file;
    if (const int status = read_whole_stream(stream, kMaximumFileBytes, file.bytes, file.length);
        status != 0) {
        return status;
    }
    const Header header = judge(file);
    if (header.status != 0) return header.status;
    DecodedPicture decoded;
    if (const int status = decode_with_wic(file, header, decoded); status != 0) return status;
    picture = std::move(decoded);
    return 0;
}

std::uint32_t little_endian_24(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
}

// WebP: the canvas of an extended file, or the size of its one lossy or lossless frame.
Header webp_header(const FileBytes& file) {
    Header header;
    header.status = kPictureReadError;
    header.alpha_if_clear = true;
    const std::uint8_t* bytes = file.data();
    if (file.length < 30) return header;
    if (std::memcmp(bytes + 12, "VP8X", 4) == 0) {
        header.width = std::int64_t{little_endian_24(bytes + 24)} + 1;
        header.height = std::int64_t{little_endian_24(bytes + 27)} + 1;
    } else if (std::memcmp(bytes + 12, "VP8 ", 4) == 0) {
        header.width = le16(bytes + 26) & 0x3FFF;
        header.height = le16(bytes + 28) & 0x3FFF;
    } else if (std::memcmp(bytes + 12, "VP8L", 4) == 0) {
        const std::uint32_t sizes = little_endian_24(bytes + 21) | std::uint32_t{bytes[24]} << 24;
        header.width = std::int64_t{sizes & 0x3FFF} + 1;
        header.height = std::int64_t{(sizes >> 14) & 0x3FFF} + 1;
    }
    // A lossless code of 15 bits may stand for thousands of pixels, as in PNG.
    header.status = judge_size(header.width, header.height, file.length, 1032 * 8);
    return header;
}

// The 16 colours as WIC's palette entries, alpha, red, green, blue; colour 0 transparent.
Com<IWICPalette> indexed_palette(IWICImagingFactory* factory, const std::uint8_t* palette) {
    IWICPalette* created = nullptr;
    if (FAILED(factory->CreatePalette(&created))) return nullptr;
    Com<IWICPalette> owned(created);
    WICColor colours[kPaletteEntries];
    for (int entry = 0; entry < kPaletteEntries; ++entry) {
        const WICColor opacity = entry == 0 ? 0u : 0xFF000000u;
        colours[entry] = opacity | WICColor{palette[3 * entry]} << 16 |
                         WICColor{palette[3 * entry + 1]} << 8 | palette[3 * entry + 2];
    }
    if (FAILED(owned->InitializeCustom(colours, kPaletteEntries))) return nullptr;
    return owned;
}

struct IndexedPicture {
    int width;
    int height;
    const std::uint8_t* rows;
    const std::uint8_t* palette;
};

bool encode_frame(IWICImagingFactory* factory, IWICBitmapEncoder* encoder,
                  const IndexedPicture& picture) {
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* properties = nullptr;
    if (FAILED(encoder->CreateNewFrame(&frame, &properties))) return false;
    const Com<IWICBitmapFrameEncode> owned_frame(frame);
    const Com<IPropertyBag2> owned_properties(properties);
    if (FAILED(frame->Initialize(properties))) return false;
    const auto width = static_cast<UINT>(picture.width);
    const auto height = static_cast<UINT>(picture.height);
    if (FAILED(frame->SetSize(width, height))) return false;
    WICPixelFormatGUID format = GUID_WICPixelFormat4bppIndexed;
    // An encoder that cannot keep 4-bit rows says so by changing the format.
    if (FAILED(frame->SetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormat4bppIndexed)) {
        return false;
    }
    const Com<IWICPalette> palette = indexed_palette(factory, picture.palette);
    if (palette == nullptr || FAILED(frame->SetPalette(palette.get()))) return false;
    const UINT stride = width / 2;
    // WIC takes the rows in slices whose bytes fit its 32-bit sizes.
    const UINT slice = stride == 0 ? height : std::max<UINT>(1, (1u << 26) / stride);
    for (UINT y = 0; y < height; y += slice) {
        const UINT rows = std::min(slice, height - y);
        auto* first = const_cast<BYTE*>(picture.rows + std::size_t{stride} * y);
        if (FAILED(frame->WritePixels(rows, stride, stride * rows, first))) return false;
    }
    return SUCCEEDED(frame->Commit());
}

// The encoded file, from the memory stream it was written to, into the output stream.
bool copy_stream(IStream* encoded, std::FILE* output) {
    STATSTG status{};
    if (FAILED(encoded->Stat(&status, STATFLAG_NONAME))) return false;
    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(encoded, &memory))) return false;
    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr) return false;
    const auto length = static_cast<std::size_t>(status.cbSize.QuadPart);
    const bool written = std::fwrite(bytes, 1, length, output) == length;
    GlobalUnlock(memory);
    return written;
}

bool encode_png(const IndexedPicture& picture, std::FILE* output) {
    const ComApartment apartment;
    if (!apartment.usable()) return false;
    const Com<IWICImagingFactory> factory = create_factory();
    if (factory == nullptr) return false;
    IStream* encoded = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &encoded))) return false;
    const Com<IStream> owned_stream(encoded);
    IWICBitmapEncoder* encoder = nullptr;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder))) return false;
    const Com<IWICBitmapEncoder> owned_encoder(encoder);
    if (FAILED(encoder->Initialize(encoded, WICBitmapEncoderNoCache))) return false;
    if (!encode_frame(factory.get(), encoder, picture)) return false;
    return SUCCEEDED(encoder->Commit()) && copy_stream(encoded, output);
}

}  // namespace

int read_png_picture(std::FILE* stream, DecodedPicture& picture, const RowSink*) {
    return read_with_wic(stream, png_header, picture);
}

int read_jpeg_picture(std::FILE* stream, DecodedPicture& picture, const DecodeReduction&,
                      const RowSink*) {
    return read_with_wic(stream, jpeg_header, picture);
}

int read_gif_picture(std::FILE* stream, DecodedPicture& picture) {
    return read_with_wic(stream, gif_header, picture);
}

int read_tiff_picture(std::FILE* stream, DecodedPicture& picture) {
    return read_with_wic(stream, tiff_header, picture);
}

int read_webp_picture(std::FILE* stream, DecodedPicture& picture) {
    return read_with_wic(stream, webp_header, picture);
}

int write_indexed_png(const char* path, int width, int height, const std::uint8_t* rows,
                      const std::uint8_t* palette, OutputRefusal* refusal) {
    OutputHandle output = open_output_file(path, refusal);
    if (output == nullptr) return kPictureCannotCreate;
    if (!encode_png({width, height, rows, palette}, output->stream)) return kPictureWriteError;
    return commit_output_file(std::move(output)) ? 0 : kPictureWriteError;
}
