#pragma once

// Test programs run as child processes: their output, errors, exit status and signal.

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
    std::string errors;  // everything it wrote to standard error
    int status = -1;     // exit status, or -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, or 0
};

// A program started and not yet waited for.
struct RunningProgram {
    int pid = -1;
    int output = -1;  // read ends of its standard output and standard error
    int errors = -1;
};

enum class OutputEnd { captured, broken_pipe };

// Starts program with the arguments (no shell involved) in directory, standard input from
// /dev/null. With broken_pipe, standard output is a pipe that nobody reads, so every write
// to it meets a closed pipe.
RunningProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory = ".",
                             OutputEnd output_end = OutputEnd::captured);

// Collects everything the program writes and waits for its end.
ProcessResult finish_program(RunningProgram& running);

// start_program, then finish_program.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory = ".");

// The program run by /bin/sh after the given shell commands (for example "ulimit -f 8"),
// in directory.
ProcessResult run_after(const std::string& commands, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& directory);
