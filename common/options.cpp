// Option values as decimal integers.
#include "common/options.h"

#include <climits>
#include <cstdlib>

// Reads a leading decimal number, clamped to int: 3000000000 gives INT_MAX, text without one gives
// 0.
int parse_decimal(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
