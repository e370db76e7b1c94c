// zvpack's pictures streamed from their files: the readers hand their rows, as they decode
// them, to the row stream of zvpack/row_stream.cpp.

#include "zvpack/streaming.h"

#include "common/pictures/picture_reader.h"
#include "zvpack/row_stream.h"

namespace {

struct FileRows {
    const char* path;
    const DecodeReduction* reduction;
    DecodedPicture* whole;
};

int read_rows(void* user, const RowSink& sink) {
    const FileRows& file = *static_cast<const FileRows*>(user);
    return read_picture_rows(file.path, sink, *file.whole, *file.reduction);
}

}  // namespace

int read_streamed_picture(const char* path, const PackSettings& settings,
                          const DecodeReduction& reduction, PipelinePicture& streamed,
                          DecodedPicture& whole) {
    FileRows file{path, &reduction, &whole};
    return stream_rows(settings, streamed, &file, read_rows);
}
