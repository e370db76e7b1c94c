#pragma once

// Files for the tests: temporary directories, whole-file reads and writes, directory
// listings and the count of open descriptors.

#include <string>
#include <vector>

// A new empty directory under the test temporary directory.
std::string make_temp_directory();

std::string read_file(const std::string& path);

void write_file(const std::string& path, const std::string& bytes);

// The names in a directory, sorted.
std::vector<std::string> directory_names(const std::string& directory);

// How many file descriptors this process holds open.
int open_descriptor_count();
