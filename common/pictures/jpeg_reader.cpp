// JPEG pictures through libjpeg-turbo: greyscale, colour, CMYK and YCCK, baseline and
// progressive, stood upright by their EXIF orientation.
//
// libjpeg reports errors through its error manager, which here jumps back into the small
// functions below that call setjmp; they hold nothing that needs destroying, and every
// buffer is owned outside them. Its messages are never printed.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "common/pictures/bitmap.h"
#include "common/pictures/exif_orientation.h"
#include "common/pictures/picture_formats.h"
#include "common/pictures/picture_rows.h"
#include "common/platform/file_length.h"

namespace {

constexpr int kExifMarker = JPEG_APP0 + 1;
// What libjpeg may take beside the picture, for the whole-picture buffers a progressive file
// needs: enough for photographs of some 170 million pixels.
constexpr long kLibraryMemoryBytes = 512L << 20;

// Every scan goes through all the blocks of its components, some 3.5 ns a block here
// (docs/robustness.md), however little it holds, and a file may repeat scans without end.
// The scans of a file may go through this many blocks together, 0.35 s or so. A colour
// picture at the largest size libjpeg's memory allows a progressive file, or a sequential
// one at the size rule's largest, takes a third of it or less with libjpeg's own scans. No
// encoder writes more scans than the count, which bounds what scans of a few blocks cost.
constexpr std::int64_t kMostScanBlocks = 100'000'000;
constexpr int kMostScans = 1000;

struct JpegSession {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    bool created = false;
    bool cut_short = false;
    bool out_of_memory = false;
    int scans_counted = 0;
    std::int64_t scan_blocks = 0;
};

struct JpegSessionCloser {
    void operator()(JpegSession* session) const {
        if (session->created) jpeg_destroy_decompress(&session->decoder);
        delete session;
    }
};

[[noreturn]] void on_jpeg_error(j_common_ptr decoder) {
    auto* session = reinterpret_cast<JpegSession*>(decoder->client_data);
    const int code = decoder->err->msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) session->out_of_memory = true;
    std::longjmp(session->jump, 1);
}

int failure_status(const JpegSession& session) {
    return session.out_of_memory ? kPictureOutOfMemory : kPictureReadError;
}

// Warnings stay silent; the one that says the data ended early makes the file cut short.
void on_jpeg_message(j_common_ptr decoder, int level) {
    if (level < 0 && decoder->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<JpegSession*>(decoder->client_data)->cut_short = true;
    }
}

void on_jpeg_output(j_common_ptr) {}

// Called before every step of the decode, and so before the first step of every scan: a
// file whose scans have cost too much ends as a read error.
void on_jpeg_progress(j_common_ptr common) {
    const auto decoder = reinterpret_cast<j_decompress_ptr>(common);
    auto* session = static_cast<JpegSession*>(decoder->client_data);
    if (decoder->input_scan_number == session->scans_counted) return;
    session->scans_counted = decoder->input_scan_number;
    for (int i = 0; i < decoder->comps_in_scan; ++i) {
        const jpeg_component_info& component = *decoder->cur_comp_info[i];
        session->scan_blocks +=
            static_cast<std::int64_t>(component.width_in_blocks) * component.height_in_blocks;
    }
    if (session->scans_counted > kMostScans || session->scan_blocks > kMostScanBlocks) {
        common->err->error_exit(common);
    }
}

bool read_jpeg_header(JpegSession* session, std::FILE* stream) {
    if (setjmp(session->jump) != 0) return false;
    jpeg_CreateDecompress(&session->decoder, JPEG_LIB_VERSION, sizeof session->decoder);
    session->created = true;
    session->progress.progress_monitor = on_jpeg_progress;
    session->decoder.progress = &session->progress;
    session->decoder.mem->max_memory_to_use = kLibraryMemoryBytes;
    jpeg_stdio_src(&session->decoder, stream);
    jpeg_save_markers(&session->decoder, kExifMarker, 0xFFFF);
    return jpeg_read_header(&session->decoder, TRUE) == JPEG_HEADER_OK;
}

int orientation_of(const jpeg_decompress_struct& decoder) {
    for (jpeg_saved_marker_ptr marker = decoder.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker != kExifMarker) continue;
        const int orientation = exif_orientation(marker->data, marker->data_length);
        if (orientation != 1) return orientation;
    }
    return 1;
}

// The mix of the common decoders: each colour is (255 - k) less c scaled by (255 - k).
std::uint8_t from_cmyk(unsigned c, unsigned k) {
    const unsigned rest = 255 - k;
    unsigned product = c * rest + 128;
    product = ((product >> 8) + product) >> 8;
    return static_cast<std::uint8_t>(rest - product);
}

struct JpegTarget {
    std::uint8_t* row;
    std::uint8_t* pixels;
    int orientation;
    bool cmyk;
    bool inverted;  // Adobe's CMYK files store every ink inverted
};

// Stored pixel x of the decoded row as blue, green, red.
void convert_pixel(const JpegTarget& target, std::size_t x, std::uint8_t* out) {
    const std::uint8_t* in = target.row + (target.cmyk ? 4 : 3) * x;
    if (!target.cmyk) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        return;
    }
    const unsigned flip = target.inverted ? 255 : 0;
    const unsigned k = in[3] ^ flip;
    out[0] = from_cmyk(in[2] ^ flip, k);
    out[1] = from_cmyk(in[1] ^ flip, k);
    out[2] = from_cmyk(in[0] ^ flip, k);
}

void place_row(const JpegTarget& target, const jpeg_decompress_struct& decoder, std::size_t y) {
    const std::size_t width = decoder.output_width;
    for (std::size_t x = 0; x < width; ++x) {
        convert_pixel(target, x,
                      target.pixels + 3 * upright_index(target.orientation, x, y, width,
                                                        decoder.output_height));
    }
}

// Orientations that keep rows as rows: 1 and 4 keep each row's order, 2 and 3 mirror it; 3
// and 4 turn the picture upside down.
bool mirrors_rows(int orientation) {
    return orientation == 2 || orientation == 3;
}

bool last_row_first(int orientation) {
    return orientation == 3 || orientation == 4;
}

bool start_jpeg(JpegSession* session) {
    if (setjmp(session->jump) != 0) return false;
    return jpeg_start_decompress(&session->decoder) == TRUE;
}

bool read_jpeg_rows(JpegSession* session, const JpegTarget* target) {
    if (setjmp(session->jump) != 0) return false;
    jpeg_decompress_struct& decoder = session->decoder;
    while (decoder.output_scanline < decoder.output_height) {
        const std::size_t y = decoder.output_scanline;
        // Upright colour rows are decoded in place; the others pass the row buffer.
        const bool in_place = target->orientation == 1 && !target->cmyk;
        JSAMPROW rows[1] = {in_place ? target->pixels + 3 * decoder.output_width * y : target->row};
        // A file cut short would go on giving grey rows; they are not worth decoding.
        if (jpeg_read_scanlines(&decoder, rows, 1) != 1 || session->cut_short) return false;
        if (!in_place) place_row(*target, decoder, y);
    }
    return true;
}

// The leading pixels of every upright row go to the sink, the row turned as the orientation
// asks; the rows themselves come in the file's order.
bool stream_jpeg_rows(JpegSession* session, const JpegTarget* target, const RowSink* sink,
                      int columns) {
    if (setjmp(session->jump) != 0) return false;
    jpeg_decompress_struct& decoder = session->decoder;
    const std::size_t width = decoder.output_width;
    const bool mirrored = mirrors_rows(target->orientation);
    while (decoder.output_scanline < decoder.output_height) {
        const std::size_t y = decoder.output_scanline;
        JSAMPROW rows[1] = {target->row};
        if (jpeg_read_scanlines(&decoder, rows, 1) != 1 || session->cut_short) return false;
        const int row = static_cast<int>(
            last_row_first(target->orientation) ? decoder.output_height - 1 - y : y);
        if (!sink->wants(sink->user, row)) continue;
        for (std::size_t x = 0; x < static_cast<std::size_t>(columns); ++x) {
            convert_pixel(*target, mirrored ? width - 1 - x : x, target->pixels + 3 * x);
        }
        sink->take(sink->user, row, target->pixels, nullptr);
    }
    return true;
}

int stream_jpeg(JpegSession* session, const JpegTarget& target, const RowSink& sink) {
    const jpeg_decompress_struct& decoder = session->decoder;
    RowLayout layout;
    layout.width = static_cast<int>(decoder.output_width);
    layout.height = static_cast<int>(decoder.output_height);
    if (decoder.scale_denom != 1) {
        layout.full_width = static_cast<int>(decoder.image_width);
        layout.full_height = static_cast<int>(decoder.image_height);
    }
    layout.last_row_first = last_row_first(target.orientation);
    const int columns = sink.start(sink.user, layout);
    if (columns <= 0) return kPictureOutOfMemory;
    const ImageBuffer colours = allocate_buffer(3 * static_cast<std::size_t>(columns));
    if (colours == nullptr) return kPictureOutOfMemory;
    JpegTarget streamed = target;
    streamed.pixels = colours.get();
    if (!stream_jpeg_rows(session, &streamed, &sink, columns)) return failure_status(*session);
    return 0;
}

// The largest reduction (1/8, 1/4 or 1/2) that keeps both upright sides at least those asked
// for; the DCT then does a box filter's work at a fraction of the decoding time.
int reduction_denominator(const jpeg_decompress_struct& decoder, bool swapped,
                          const DecodeReduction& reduction) {
    if (reduction.width <= 0 || reduction.height <= 0) return 1;
    const long width = swapped ? decoder.image_height : decoder.image_width;
    const long height = swapped ? decoder.image_width : decoder.image_height;
    for (const int denominator : {8, 4, 2}) {
        if ((width + denominator - 1) / denominator >= reduction.width &&
            (height + denominator - 1) / denominator >= reduction.height) {
            return denominator;
        }
    }
    return 1;
}

// Huffman coding spends at least one bit on every 8x8 block of every component (its DC
// coefficient), in sequential and progressive files alike, so a file shorter than that
// cannot hold the picture it declares: it is refused as cut short before a picture of the
// declared size is allocated. Arithmetic coding has no such floor (a flat picture takes a
// few hundred bytes at any size), so that a file of a few bytes could cost the memory and
// the time of any picture: beyond what any file may cost unvouched, counting a progressive
// file's coefficients, it is held to the same floor. A length that cannot be told proves
// nothing.
bool holds_declared_blocks(const jpeg_decompress_struct& decoder, std::int64_t file_length) {
    if (file_length < 0) return true;
    std::int64_t blocks = 0;
    std::int64_t all_blocks = 0;
    for (int c = 0; c < decoder.num_components; ++c) {
        const jpeg_component_info& component = decoder.comp_info[c];
        const std::int64_t count =
            static_cast<std::int64_t>(component.width_in_blocks) * component.height_in_blocks;
        blocks = std::max(blocks, count);
        all_blocks += count;
    }
    if (decoder.arith_code) {
        const std::int64_t coefficients = decoder.progressive_mode ? all_blocks * DCTSIZE2 * 2 : 0;
        const std::int64_t pixels = std::int64_t{3} * decoder.image_width * decoder.image_height;
        if (coefficients + pixels <= kUnvouchedPictureBytes) return true;
    }
    return file_length >= blocks / 8;
}

int decode_jpeg(JpegSession* session, const DecodeReduction& reduction, const RowSink* sink,
                DecodedPicture& picture) {
    jpeg_decompress_struct& decoder = session->decoder;
    const int orientation = orientation_of(decoder);
    const bool swapped = orientation_swaps_sides(orientation);
    decoder.scale_num = 1;
    decoder.scale_denom = static_cast<unsigned>(reduction_denominator(decoder, swapped, reduction));
    const bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    if (!start_jpeg(session)) return failure_status(*session);
    const std::size_t width = decoder.output_width;
    const std::size_t height = decoder.output_height;
    const ByteBuffer row = allocate_buffer(4 * width);
    if (sink != nullptr && !swapped) {
        if (row == nullptr) return kPictureOutOfMemory;
        const bool inverted = cmyk && decoder.saw_Adobe_marker;
        return stream_jpeg(session, {row.get(), nullptr, orientation, cmyk, inverted}, *sink);
    }
    ImageBuffer pixels = allocate_buffer(3 * width * height);
    if (row == nullptr || pixels == nullptr) return kPictureOutOfMemory;
    const JpegTarget target{row.get(), pixels.get(), orientation, cmyk,
                            cmyk && decoder.saw_Adobe_marker};
    if (!read_jpeg_rows(session, &target)) return failure_status(*session);
    picture.width = static_cast<int>(swapped ? height : width);
    picture.height = static_cast<int>(swapped ? width : height);
    if (decoder.scale_denom != 1) {
        picture.full_width = static_cast<int>(swapped ? decoder.image_height : decoder.image_width);
        picture.full_height =
            static_cast<int>(swapped ? decoder.image_width : decoder.image_height);
    }
    picture.pixels = std::move(pixels);
    return 0;
}

}  // namespace

int read_jpeg_picture(std::FILE* stream, DecodedPicture& picture, const DecodeReduction& reduction,
                      const RowSink* sink) {
    const std::unique_ptr<JpegSession, JpegSessionCloser> session(new (std::nothrow) JpegSession);
    if (session == nullptr) return kPictureOutOfMemory;
    session->decoder.err = jpeg_std_error(&session->errors);
    session->errors.error_exit = on_jpeg_error;
    session->errors.emit_message = on_jpeg_message;
    session->errors.output_message = on_jpeg_output;
    session->decoder.client_data = session.get();
    if (!read_jpeg_header(session.get(), stream)) return failure_status(*session);
    const jpeg_decompress_struct& decoder = session->decoder;
    if (!picture_size_allowed(decoder.image_width, decoder.image_height)) {
        return kPictureOutOfMemory;
    }
    if (!holds_declared_blocks(decoder, stream_length(stream))) return kPictureReadError;
    DecodedPicture decoded;
    if (const int status = decode_jpeg(session.get(), reduction, sink, decoded); status != 0) {
        return status;
    }
    picture = std::move(decoded);
    return 0;
}
