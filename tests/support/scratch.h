#pragma once

// A fresh directory for one test's files, removed with its handle.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "support/files.h"

struct DirectoryRemover {
    void operator()(const std::string* path) const {
        std::error_code ignored;
        std::filesystem::remove_all(*path, ignored);
        delete path;
    }
};
using ScratchDirectory = std::unique_ptr<const std::string, DirectoryRemover>;

inline ScratchDirectory make_scratch_directory() {
    return ScratchDirectory(new std::string(make_temp_directory()));
}
