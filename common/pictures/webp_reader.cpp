// WebP pictures through libwebp: lossy, lossless, with alpha; of an animation, its first
// frame as it shows on the canvas. The header is judged first; then the file is read whole,
// as far as its RIFF size says, since libwebp decodes from memory.

#include <webp/decode.h>
#include <webp/demux.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/pictures/bitmap.h"
#include "common/pictures/picture_formats.h"
#include "common/platform/file_length.h"

namespace {

// The RIFF header, the first chunk's header and the picture's size within it (for a VP8X
// file, its canvas; its first frame or picture may come after chunks of any length).
constexpr std::size_t kHeaderBytes = 30;

// No frame is larger; an animation's canvas may declare more, but none is read that large.
constexpr int kLargestSide = 16383;

// The most a decode may take, libwebp's memory and the reader's together: what the largest
// lossy picture without alpha takes. libwebp holds a lossless picture whole as 32-bit
// pixels beside the one it decodes into, and a lossy picture's alpha plane whole, so that
// lossless pictures and pictures with alpha are accepted up to a smaller area.
constexpr std::uint64_t kLargestDecodeBytes = std::uint64_t{3} * kLargestSide * kLargestSide;

std::uint64_t library_bytes_per_pixel(const WebPBitstreamFeatures& features) {
    if (features.format != 1) return 4;  // lossless, or not told
    return features.has_alpha ? 1 : 0;
}

std::uint32_t little_endian_24(const std::uint8_t* bytes) {
    return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16;
}

std::uint32_t little_endian_32(const std::uint8_t* bytes) {
    return little_endian_24(bytes) | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The size rule judged from the header alone: a still picture's own size, or the canvas of
// a file with the extended header, before the file is read.
int judge_header(const std::uint8_t* header, std::size_t count) {
    WebPBitstreamFeatures features;
    const VP8StatusCode found = WebPGetFeatures(header, count, &features);
    if (found == VP8_STATUS_UNSUPPORTED_FEATURE) return kPictureIncompatible;
    if (found == VP8_STATUS_OK) {
        return picture_size_allowed(features.width, features.height) ? 0 : kPictureOutOfMemory;
    }
    if (found != VP8_STATUS_NOT_ENOUGH_DATA || count < kHeaderBytes ||
        std::memcmp(header + 12, "VP8X", 4) != 0) {
        return kPictureReadError;
    }
    const std::int64_t width = std::int64_t{1} + little_endian_24(header + 24);
    const std::int64_t height = std::int64_t{1} + little_endian_24(header + 27);
    return picture_size_allowed(width, height) ? 0 : kPictureOutOfMemory;
}

// The file from its start, as far as the RIFF size says or the file goes.
int read_declared_bytes(std::FILE* stream, const std::uint8_t* header, ByteBuffer& bytes,
                        std::size_t& length) {
    const std::int64_t file_length = stream_length(stream);
    if (file_length < 0) return kPictureReadError;  // the readers are given streams that seek
    const std::int64_t declared = std::int64_t{8} + little_endian_32(header + 4);
    const std::int64_t wanted = std::min(declared, file_length);
    bytes = allocate_buffer(static_cast<std::size_t>(wanted));
    if (bytes == nullptr) return kPictureOutOfMemory;
    if (seek_stream(stream, 0, SEEK_SET) != 0) return kPictureReadError;
    length = std::fread(bytes.get(), 1, static_cast<std::size_t>(wanted), stream);
    return std::ferror(stream) ? kPictureReadError : 0;
}

// libwebp's decode into the given buffer, with its reason when it fails.
int decode_into(const std::uint8_t* data, std::size_t size, WEBP_CSP_MODE mode,
                std::uint8_t* pixels, std::size_t bytes, int stride) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return kPictureReadError;
    config.output.colorspace = mode;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = bytes;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OK) return 0;
    return status == VP8_STATUS_OUT_OF_MEMORY ? kPictureOutOfMemory : kPictureReadError;
}

struct DemuxCloser {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

struct FrameIterator {
    WebPIterator frame{};
    ~FrameIterator() { WebPDemuxReleaseIterator(&frame); }
};

int decode_still(const WebPData& data, const WebPBitstreamFeatures& features,
                 DecodedPicture& picture) {
    const std::size_t count = static_cast<std::size_t>(features.width) * features.height;
    const std::size_t bytes_per_pixel = features.has_alpha ? 4 : 3;
    const std::uint64_t cost = count * (bytes_per_pixel + (features.has_alpha ? 1 : 0) +
                                        library_bytes_per_pixel(features));
    if (cost > kLargestDecodeBytes) return kPictureOutOfMemory;
    ImageBuffer pixels = allocate_buffer(bytes_per_pixel * count);
    ByteBuffer alpha = features.has_alpha ? allocate_buffer(count) : nullptr;
    if (pixels == nullptr || (features.has_alpha && alpha == nullptr)) return kPictureOutOfMemory;
    const int stride = static_cast<int>(bytes_per_pixel) * features.width;
    const std::size_t size = bytes_per_pixel * count;
    if (const int status =
            decode_into(data.bytes, data.size, features.has_alpha ? MODE_BGRA : MODE_BGR,
                        pixels.get(), size, stride);
        status != 0) {
        return status;
    }
    if (features.has_alpha) compact_bgra_picture(pixels.get(), count, alpha.get());
    picture.pixels = std::move(pixels);
    picture.alpha = std::move(alpha);
    return 0;
}

// The first frame laid on a transparent canvas, as an animation shows it first.
int decode_first_frame(const WebPData& data, const WebPBitstreamFeatures& features,
                       DecodedPicture& picture) {
    if (features.width > kLargestSide || features.height > kLargestSide) return kPictureOutOfMemory;
    const std::unique_ptr<WebPDemuxer, DemuxCloser> demuxer(WebPDemux(&data));
    FrameIterator iterator;
    if (demuxer == nullptr || !WebPDemuxGetFrame(demuxer.get(), 1, &iterator.frame)) {
        return kPictureReadError;
    }
    const WebPIterator& frame = iterator.frame;
    if (frame.x_offset + frame.width > features.width ||
        frame.y_offset + frame.height > features.height) {
        return kPictureReadError;
    }
    const std::size_t frame_width = static_cast<std::size_t>(frame.width);
    const std::size_t frame_bytes = 4 * frame_width * frame.height;
    const std::size_t count = static_cast<std::size_t>(features.width) * features.height;
    WebPBitstreamFeatures frame_features;
    if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &frame_features) !=
        VP8_STATUS_OK) {
        return kPictureReadError;
    }
    const std::uint64_t cost = 4 * count + frame_bytes +
                               library_bytes_per_pixel(frame_features) * frame_width * frame.height;
    if (cost > kLargestDecodeBytes) return kPictureOutOfMemory;
    const ByteBuffer decoded = allocate_buffer(frame_bytes);
    ImageBuffer pixels = allocate_buffer(3 * count);
    ByteBuffer alpha = allocate_buffer(count);
    if (decoded == nullptr || pixels == nullptr || alpha == nullptr) return kPictureOutOfMemory;
    if (const int status = decode_into(frame.fragment.bytes, frame.fragment.size, MODE_BGRA,
                                       decoded.get(), frame_bytes, 4 * frame.width);
        status != 0) {
        return status;
    }
    if (static_cast<std::size_t>(frame.width) * frame.height != count) {
        std::memset(pixels.get(), 0, 3 * count);
        std::memset(alpha.get(), 0, count);
    }
    for (int y = 0; y < frame.height; ++y) {
        const std::size_t at =
            static_cast<std::size_t>(frame.y_offset + y) * features.width + frame.x_offset;
        store_bgra_row(decoded.get() + 4 * frame_width * y, frame.width, pixels.get() + 3 * at,
                       alpha.get() + at);
    }
    picture.pixels = std::move(pixels);
    picture.alpha = std::move(alpha);
    return 0;
}

}  // namespace

int read_webp_picture(std::FILE* stream, DecodedPicture& picture) {
    std::uint8_t header[kHeaderBytes];
    const std::size_t count = std::fread(header, 1, kHeaderBytes, stream);
    if (const int status = judge_header(header, count); status != 0) return status;
    ByteBuffer bytes;
    std::size_t length = 0;
    if (const int status = read_declared_bytes(stream, header, bytes, length); status != 0) {
        return status;
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode found = WebPGetFeatures(bytes.get(), length, &features);
    if (found == VP8_STATUS_UNSUPPORTED_FEATURE) return kPictureIncompatible;
    if (found != VP8_STATUS_OK) return kPictureReadError;
    if (!picture_size_allowed(features.width, features.height)) return kPictureOutOfMemory;
    const WebPData data{bytes.get(), length};
    DecodedPicture decoded;
    const int status = features.has_animation ? decode_first_frame(data, features, decoded)
                                              : decode_still(data, features, decoded);
    if (status != 0) return status;
    decoded.width = features.width;
    decoded.height = features.height;
    picture = std::move(decoded);
    return 0;
}
