#pragma once

// What the two programs' command lines share: options looked up by name in a table, and
// option values read as decimal integers.
#include <cstring>
#include <iterator>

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
