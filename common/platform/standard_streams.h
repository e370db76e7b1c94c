#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that the caller left closed, so that no
// file the program opens later lands on one of them and receives its console text.
void ensure_standard_descriptors();

#include <string>

// The names through which a run opens standard input and standard output where a file
// argument says "-"; empty where the system gives no such name, and then "-" cannot be
// opened.
struct StandardStreamNames {
    std::string input;
    std::string output;  // set only by prepare_standard_streams with pictures_out
};

// With pictures_out, the run writes pictures to standard output: that stream moves to a
// descriptor of its own, under the name in output, and the program's standard output then
// leads to standard error, so that every console line of the run goes there and nothing
// but the pictures reaches the original standard output. Call it before anything is
// printed.
StandardStreamNames prepare_standard_streams(bool pictures_out);
