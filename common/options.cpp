// Option values, file arguments and the notes on standard error of both command lines.
#include "common/options.h"

#include <cctype>
#include <climits>
#include <cstdlib>

// Reading through long long keeps values beyond an int apart until they are clamped. strtoll
// itself stops at the ends of long long, so even 99999999999999999999 ends as INT_MAX.
int parse_decimal(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool is_whole_decimal(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+' || *text == '-') ++text;
    // At least one digit must follow the sign, so "", "+" and "- 5" are all refused.
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    while (std::isdigit(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '\0';
}

bool is_file_argument(const char* argument) {
    // argument[1] is read only after a leading "-", where at least the terminating null follows.
    // An empty argument counts as a file argument.
    return argument[0] != '-' || argument[1] == '\0' || argument[1] == ',';
}

bool writes_standard_output(int argc, const char* const* argv,
                            bool (*takes_value)(const char* option)) {
    for (int i = 1; i < argc; ++i) {
        if (!is_file_argument(argv[i])) {
            // Steps over the option's value, so that a "-" given as a value is not mistaken for a
            // file argument.
            if (takes_value(argv[i])) ++i;
            continue;
        }
        const char* comma = std::strchr(argv[i], ',');
        // "a.png,-" yields "-", while "-,b.png" yields "b.png". Without a comma the whole argument
        // is compared, so only a lone "-" matches.
        const char* destination = comma != nullptr ? comma + 1 : argv[i];
        if (std::strcmp(destination, kStandardStreamName) == 0) return true;
    }
    return false;
}

CommandLineRequest find_request(const char* argument) {
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        return CommandLineRequest::help;
    }
    if (std::strcmp(argument, "--version") == 0) return CommandLineRequest::version;
    return CommandLineRequest::none;
}

void print_notes(const char* program, const ConsoleNotes& notes, bool quiet) {
    for (const std::string& line : notes.problems)
        std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    // Problems are printed above even when quiet, since they explain why the command line is
    // unusable.
    if (!quiet) {
        for (const std::string& line : notes.hints)
            std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    }
    std::fflush(stderr);
}

void print_failure_count(const char* program, int failed, int files, bool quiet) {
    if (quiet || failed == 0) return;
    std::fprintf(stderr, "%s: %d of %d file%s failed\n", program, failed, files,
                 files == 1 ? "" : "s");
    std::fflush(stderr);
}
