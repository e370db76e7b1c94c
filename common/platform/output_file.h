// Outputs that appear under their name only when complete: every byte goes to a temporary
// in the destination's folder (unnamed where the system allows it), which replaces the
// destination in one step once it is written, so that a failed or interrupted write never
// leaves a half-written file, never an empty one, and never destroys an earlier file.
// Destinations that exist and are not regular files (/dev/null, a pipe, a terminal), and
// names of the program's own open descriptors (/dev/stdout, /dev/fd/N), are written
// directly. A program that names its outputs one after another in a fixed order can have
// their bytes written ahead, on other threads, into unnamed temporaries that only its
// checks and the naming then wait for.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/image_buffer.h"

struct OutputFile {
    std::FILE* stream = nullptr;
    ByteBuffer buffer;           // the stream's buffer; it outlives the stream
    std::string destination;     // the file that is replaced on success
    std::string temporary;       // a named temporary; empty when unnamed or writing directly
    bool unnamed = false;        // the temporary has no name until it is complete
    int mode = 0;                // permission bits the finished file gets
    bool written_ahead = false;  // the bytes are in the temporary already
    int replaced = -1;  // holds the file that had the destination's name when written ahead
};

// Removes the temporary of an output that was never committed. Dropping an output written
// ahead also lets go of the file it replaced, whose space the system then frees on the
// dropping thread (with discards on the disk it waits for them) rather than in the commit.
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

// Null when the destination cannot be opened for writing; the refusal then says why. With
// an output written ahead for the same path, once every check has passed the output is
// that one (it has its bytes, and *written_ahead is then null); otherwise *written_ahead
// is left as it is.
OutputHandle open_output_file(const std::string& path, OutputRefusal* refusal = nullptr,
                              TemporaryKind kind = TemporaryKind::unnamed_where_possible,
                              OutputHandle* written_ahead = nullptr);

// Flushes and closes the stream and moves the file into place; false when any byte
// did not reach the file. The output is finished either way.
bool commit_output_file(OutputHandle output);
// The same, keeping the record, whose dropping then lets go of the replaced file.
bool commit_output(OutputFile& output);

// An output to be written ahead, on any thread, before its turn to be opened: an unnamed
// temporary in the folder the path leads to now, with an unbuffered stream. Null where
// none can be (no unnamed temporaries, a destination written directly, a name refused);
// the output is then written after it is opened, as usual.
OutputHandle open_output_ahead(const std::string& path);
// Its bytes written: flushes them and starts writing them back to the disk, so that a
// commit that replaces a file (which on some file systems writes the new data back first)
// finds that begun. False, with the output to be dropped, when a byte did not reach it.
bool finish_output_ahead(OutputFile& output);
// How many files the process may have open at once.
int open_files_limit();
// How many outputs written ahead a process may hold at once, each with two descriptors,
// besides files_open_otherwise, so that all of them together stay within half its limit of
// open files; 0 where outputs are not written ahead.
int outputs_ahead_at_once(int files_open_otherwise);

// One line for the console that says why a destination was refused; program names the
// program that refuses it.
std::string describe_refusal(const std::string& destination, const OutputRefusal& refusal,
                             const char* program);
