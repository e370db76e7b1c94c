#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/image_buffer.h"

// An output written beside its destination and renamed over it only when complete,
// so a failed write never leaves a half-written file or destroys an earlier one.
// Destinations that exist and are not regular files (/dev/null, a pipe) are written
// directly.
struct OutputFile {
    std::FILE* stream = nullptr;
    ImageBuffer buffer;        // the stream's buffer; it outlives the stream
    std::string destination;   // the file that is replaced on success
    std::string temporary;     // empty when writing directly
    int mode = 0;              // permission bits the finished file gets
    bool placeholder = false;  // the destination was created empty and goes if not committed
};

// Removes the temporary of an output that was never committed.
struct OutputFileDiscarder {
    void operator()(OutputFile* output) const;
};
using OutputHandle = std::unique_ptr<OutputFile, OutputFileDiscarder>;

// Null when the destination cannot be opened for writing.
OutputHandle open_output_file(const std::string& path);

// Flushes and closes the stream and moves the file into place; false when any byte
// did not reach the file. The output is finished either way.
bool commit_output_file(OutputHandle output);
