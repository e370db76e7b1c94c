#pragma once

// The one function of the maths library that the programs call, pow, for the gamma table.
// Where the build loads libraries on demand and the maths library is one of its own (the
// GNU C library's libm), opening the table opens it by its soname, so that a run whose
// gamma is 1 never maps it: loading it took 0.1 to 0.2 ms of every run. Elsewhere the
// table holds the linked function and always opens. Like the picture libraries' tables, it
// is opened for one picture and kept by it.

#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)
#include "common/shared_library.h"
#endif

#include <cmath>

using PowerFunction = double (*)(double, double);

// The linked pow, for builds and callers that link the maths library anyway (the library
// API). Inline, so that a program that never names it does not link the maths library.
inline double linked_pow(double base, double exponent) {
    return std::pow(base, exponent);
}

struct MathsLibrary {
#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)
    SharedLibrary library;
#endif
    PowerFunction pow = nullptr;
};

// False when the library cannot be loaded or has no pow.
[[nodiscard]] bool open_maths_library(MathsLibrary& table);

// The soname of the maths library opened on demand, or null where it is linked.
[[nodiscard]] const char* maths_library_soname();
