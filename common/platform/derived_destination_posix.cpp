// What POSIX systems say of a name; they have no device names, and their devices are read
// as files.
#include <sys/stat.h>

#include <cerrno>

#include "common/platform/derived_destination.h"

FileStatus file_status(const std::string& name) {
    struct stat status;
    if (stat(name.c_str(), &status) != 0) return {errno};
    return {0, S_ISREG(status.st_mode) != 0, static_cast<std::int64_t>(status.st_size),
            static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool names_device(const std::string&) {
    return false;
}

bool is_device_source(const std::string&) {
    return false;
}
