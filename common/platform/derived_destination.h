// Destinations derived from a source's name, which the user did not name: such a name
// replaces only a file the program itself could have written, and none that this run
// has written already, so that a photograph beside its screen file, or the output of an
// earlier source of the same run, is never lost to a name nobody typed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/output_file.h"

// What the system says of a name, following links.
struct FileStatus {
    int error = 0;  // 0 when something has the name, ENOENT when nothing has, else why not known
    bool regular = false;
    std::int64_t length = 0;
    std::uint64_t volume = 0;  // with index, the same for every name of one file
    std::uint64_t index = 0;
};
FileStatus file_status(const std::string& name);

// True where the last component of the name is one of the system's device names, which
// name a device in every folder (Windows' "nul", "aux", "com1"); never elsewhere.
bool names_device(const std::string& name);

// True where a source of that name would be read from a device rather than a file
// (Windows' CON, AUX, COM1, where reading waits for ever); never on POSIX systems, which
// read their devices and pipes as files.
bool is_device_source(const std::string& name);

// The files a run has written, each with the source it was written from.
struct WrittenFile {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::string source;
};
using WrittenFiles = std::vector<WrittenFile>;

// Records a destination just written; one that is not a regular file is not recorded.
void remember_written(WrittenFiles& written, const std::string& destination,
                      const std::string& source);

// True when the existing regular file, open for reading at its start, is one the program
// writes.
using OwnFileTest = bool (*)(std::FILE* stream, std::int64_t length);

// True when a derived destination may be written: nothing has the name yet, or a regular
// file the program writes (is_own says which) that this run did not write. Otherwise the
// refusal says why: a device name, a name the system cannot look at, another program's
// file, or one this run has written.
bool derived_destination_free(const std::string& destination, const WrittenFiles& written,
                              OwnFileTest is_own, OutputRefusal& refusal);
