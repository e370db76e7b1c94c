/*
 * Gives the process one temporary folder, made on the first call that needs it, and builds,
 * writes, lists and clears paths inside it. Making the folder also registers its removal with
 * atexit. Failures the run cannot go on from end in contract_broken, whose abort skips exit
 * handlers, so the folder then stays on disk.
 */
#include "fuzz/scratch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

void remove_scratch_directory() {
    // With an error code passed in, file-system errors do not throw out of the exit handler, which
    // would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(scratch_directory(), ignored);
}

std::string make_scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zvfuzz-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) contract_broken("cannot make a scratch folder");
    return pattern;
}

}  // namespace

const std::string& scratch_directory() {
    // Never destroyed, so that the exit handler that removes the folder still has its name.
    static const std::string* const directory = [] {
        const auto* made = new std::string(make_scratch_directory());
        std::atexit(remove_scratch_directory);
        return made;
    }();
    return *directory;
}

std::string scratch_path(const char* name) {
    return scratch_directory() + "/" + name;
}

void write_scratch_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) contract_broken("cannot create a scratch file");
    const bool written = size == 0 || std::fwrite(data, 1, size, stream) == size;
    // Closing comes first, so the stream is released even after a short write and errors held back
    // by buffering show.
    if (std::fclose(stream) != 0 || !written) contract_broken("cannot write a scratch file");
}

std::vector<std::string> scratch_entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_directory())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void clear_scratch_directory() {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_directory())) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void silence_standard_output() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) contract_broken("no /dev/null");
}

void contract_broken(const char* what) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}
