// Outputs that appear under their name only when complete: every byte goes to a temporary
// in the destination's folder (unnamed where the system allows it), which replaces the
// destination in one step once it is written, so that a failed or interrupted write never
// leaves a half-written file, never an empty one, and never destroys an earlier file.
// Destinations that exist and are not regular files (/dev/null, a pipe, a terminal), and
// names of the program's own open descriptors (/dev/stdout, /dev/fd/N), are written
// directly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/image_buffer.h"

struct OutputFile {
    std::FILE* stream = nullptr;
    ByteBuffer buffer;        // the stream's buffer; it outlives the stream
    std::string destination;  // the file that is replaced on success
    std::string temporary;    // a named temporary; empty when unnamed or writing directly
    bool unnamed = false;     // the temporary has no name until it is complete
    int mode = 0;             // permission bits the finished file gets
};

// Removes the temporary of an output that was never committed.
struct OutputFileDiscarder {
    void operator()(OutputFile* output) const;
};
using OutputHandle = std::unique_ptr<OutputFile, OutputFileDiscarder>;

enum class RefusalReason {
    system_error,      // the error number says why
    no_temporary,      // an existing file was left alone: no temporary can be made beside it
    sticky_folder,     // another user's file, in a folder that lets only owners replace files
    not_ours,          // a derived name: the file there is not one the program writes
    written_this_run,  // a derived name: this run wrote the file from another source
    device_name,       // a derived name that names a device
};

// Why a destination could not be opened.
struct OutputRefusal {
    int error = 0;  // the system's error number
    RefusalReason reason = RefusalReason::system_error;
    std::string earlier_source;  // for written_this_run
};

enum class TemporaryKind { unnamed_where_possible, named };

// Null when the destination cannot be opened for writing; the refusal then says why.
OutputHandle open_output_file(const std::string& path, OutputRefusal* refusal = nullptr,
                              TemporaryKind kind = TemporaryKind::unnamed_where_possible);

// Flushes and closes the stream and moves the file into place; false when any byte
// did not reach the file. The output is finished either way.
bool commit_output_file(OutputHandle output);

// One line for the console that says why a destination was refused; program names the
// program that refuses it.
std::string describe_refusal(const std::string& destination, const OutputRefusal& refusal,
                             const char* program);
