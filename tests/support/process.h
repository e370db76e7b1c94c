#pragma once

#include <string>
#include <vector>

// Address-space limits (ulimit -v) cannot hold a program built with AddressSanitizer or
// ThreadSanitizer: both reserve vast shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kShadowMemorySanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kShadowMemorySanitizer = true;
#else
inline constexpr bool kShadowMemorySanitizer = false;
#endif
#else
inline constexpr bool kShadowMemorySanitizer = false;
#endif

struct ProcessResult {
    std::string output;  // everything the program wrote to standard output
    int status = -1;     // exit status, or -1 when it did not exit normally
};

// Runs program with the arguments (no shell involved) in directory, standard input from
// /dev/null, standard error discarded.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory = ".");

// A new empty directory under the test temporary directory.
std::string make_temp_directory();

std::string read_file(const std::string& path);

// The names in a directory, sorted.
std::vector<std::string> directory_names(const std::string& directory);

// How many file descriptors this process holds open.
int open_descriptor_count();
void write_file(const std::string& path, const std::string& bytes);
