#pragma once

#include <string>

struct FileArgument {
    std::string source;
    std::string destination;
};

// "-" alone stands for standard input and standard output, {"-", "-"}.
// "file[,dest]": the text after the first comma is the destination exactly as written;
// without a comma the destination is the source's absolute, normalised path with the
// extension of its last component replaced by extension, in the folder the system finds
// the source in.
FileArgument split_file_argument(const std::string& argument, const char* extension);

// The absolute, normalised form of a path, with the system's separator between components:
// "/", or "\" on Windows, where the drive or server name leads and "/" is taken as "\".
// ".." takes the name before it away, except after a symbolic link on POSIX systems: it
// leads to the parent of the folder the link resolves to, where the system goes.
std::string absolute_path(const std::string& path);
