/*
 * Gives the tests directories, sorted listings and whole-file reads and writes, keeping no state
 * between calls; a file that cannot be opened reads as empty.
 */
#include "support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string make_temp_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

std::vector<std::string> directory_names(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

int open_descriptor_count() {
    // The listing's own descriptor is counted too, so compare two counts with each other.
    return static_cast<int>(directory_names("/proc/self/fd").size());
}

std::string read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
