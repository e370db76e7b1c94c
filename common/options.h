#pragma once

// What the two programs' command lines share: options looked up by name in a table, option
// values read as decimal integers, the requests for help and version, file arguments, and
// the lines that go to standard error.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// The table entry whose name follows the dash of argument, or none. Names match exactly,
// case included.
template <typename Table>
auto find_option(const Table& table, const char* argument) -> decltype(&*std::begin(table)) {
    for (const auto& option : table) {
        if (std::strcmp(argument + 1, option.name) == 0) return &option;
    }
    return nullptr;
}

// Decimal integer as the command lines read it: leading white space, sign, digits up to
// the first other character, 0 without digits; values beyond an int saturate.
int parse_decimal(const char* text);

// True when the whole text is a decimal integer: white space, an optional sign, digits and
// nothing after them.
bool is_whole_decimal(const char* text);

// The name that stands for standard input as a source and standard output as a
// destination.
inline constexpr char kStandardStreamName[] = "-";

// A file argument is anything that does not begin with "-", and also "-" alone or followed
// by a comma, which reads standard input: no option name is empty or begins with a comma.
bool is_file_argument(const char* argument);

// True when a file argument of argv[1..argc-1] writes to standard output: "-" alone, or a
// destination "-". takes_value tells the options whose value the next argument is.
bool writes_standard_output(int argc, const char* const* argv,
                            bool (*takes_value)(const char* option));

// The name to open for a source or destination: name itself, or for "-" the name of the
// standard stream (which may be empty).
inline const std::string& name_to_open(const std::string& name, const std::string& standard) {
    return name == kStandardStreamName ? standard : name;
}

// "--help" or "-h", and "--version": they end the run at once, with status 0.
enum class CommandLineRequest { none, help, version };
CommandLineRequest find_request(const char* argument);

// The lines that a parse leaves for standard error, without the program's name: problems
// that make the command line unusable, and hints on values that were taken as something
// else. Hints wait until the whole line is read, since -quiet may come last.
struct ConsoleNotes {
    std::vector<std::string> problems;
    std::vector<std::string> hints;
};

// Where an argument that begins with "-" leaves the first pass of a command line.
struct OptionPass {
    CommandLineRequest request = CommandLineRequest::none;  // the first one counts
    ConsoleNotes notes;
    bool usable = true;
};

// Reads argv[index], an argument that begins with "-": a request, or an option of the
// table, which takes argv[index + 1] as its value, whatever it looks like, when it takes
// one (index then moves onto the value). store(option, value) stores it, with a null
// value for options without one, and returns the hint on the value, or nothing.
template <typename Table, typename Store>
void read_option(const Table& table, int argc, const char* const* argv, int& index,
                 OptionPass& pass, Store store) {
    const char* argument = argv[index];
    const CommandLineRequest request = find_request(argument);
    if (request != CommandLineRequest::none) {
        if (pass.request == CommandLineRequest::none) pass.request = request;
        return;
    }
    const auto* option = find_option(table, argument);
    if (option == nullptr) {
        pass.usable = false;
        pass.notes.problems.push_back(std::string("unknown option ") + argument);
    } else if (!option->takes_value) {
        (void)store(*option, nullptr);
    } else if (index + 1 >= argc) {
        pass.usable = false;
        pass.notes.problems.push_back(std::string(argument) + " needs a value");
    } else {
        const char* value = argv[++index];
        const std::string hint = store(*option, value);
        if (!hint.empty()) {
            std::string line = argument;
            line.append(" ").append(value).append(" ").append(hint);
            pass.notes.hints.push_back(line);
        }
    }
}

// "name: line" for every problem, then for every hint unless quiet; flushed.
void print_notes(const char* program, const ConsoleNotes& notes, bool quiet);

// The hint at the end of a run in which files failed: "name: 4 of 18 files failed".
void print_failure_count(const char* program, int failed, int files, bool quiet);
