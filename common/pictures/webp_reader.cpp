// WebP pictures through libwebp: lossy, lossless, with alpha; of an animation, its first
// frame as it shows on the canvas. The whole file is read first, as libwebp decodes from
// memory; the file is compressed, so it is small beside the decoded picture.

#include <webp/decode.h>
#include <webp/demux.h>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/pictures/bitmap.h"
#include "common/pictures/picture_formats.h"

namespace {

// No WebP can be larger: its chunk sizes are 32 bits.
constexpr std::size_t kMaximumWebpBytes = UINT32_MAX;

// No frame is larger; an animation's canvas may declare more, but none is read that large.
constexpr int kLargestSide = 16383;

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
    ImageBuffer pixels = allocate_buffer(bytes_per_pixel * count);
    ByteBuffer alpha = features.has_alpha ? allocate_buffer(count) : nullptr;
    if (pixels == nullptr || (features.has_alpha && alpha == nullptr)) return kPictureOutOfMemory;
    const int stride = static_cast<int>(bytes_per_pixel) * features.width;
    const std::size_t size = bytes_per_pixel * count;
    const bool decoded =
        features.has_alpha
            ? WebPDecodeBGRAInto(data.bytes, data.size, pixels.get(), size, stride) != nullptr
            : WebPDecodeBGRInto(data.bytes, data.size, pixels.get(), size, stride) != nullptr;
    if (!decoded) return kPictureReadError;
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
    const ByteBuffer decoded = allocate_buffer(frame_bytes);
    ImageBuffer pixels = allocate_buffer(3 * count);
    ByteBuffer alpha = allocate_buffer(count);
    if (decoded == nullptr || pixels == nullptr || alpha == nullptr) return kPictureOutOfMemory;
    if (WebPDecodeBGRAInto(frame.fragment.bytes, frame.fragment.size, decoded.get(), frame_bytes,
                           4 * frame.width) == nullptr) {
        return kPictureReadError;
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
    ByteBuffer bytes;
    std::size_t length = 0;
    if (const int status = read_whole_stream(stream, kMaximumWebpBytes, bytes, length);
        status != 0) {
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
