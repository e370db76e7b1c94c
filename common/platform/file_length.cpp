// The length of an open file, the same on every system.
#include "common/platform/file_length.h"

std::int64_t stream_length(std::FILE* stream) {
    const std::int64_t here = tell_stream(stream);
    if (here < 0 || seek_stream(stream, 0, SEEK_END) != 0) return -1;
    const std::int64_t length = tell_stream(stream);
    if (seek_stream(stream, here, SEEK_SET) != 0) return -1;
    return length;
}
