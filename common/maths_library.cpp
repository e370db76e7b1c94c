// Opening the maths library: by its soname where the GNU C library names it, or with the
// linked pow.
#include "common/maths_library.h"

#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND) && __has_include(<gnu/lib-names.h>)
#include <gnu/lib-names.h>
#endif

#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND) && defined(LIBM_SO)

bool open_maths_library(MathsLibrary& table) {
    table.library = open_shared_library(LIBM_SO);
    if (table.library == nullptr) return false;
    // POSIX guarantees that an object address from dlsym converts to the function's.
    table.pow = reinterpret_cast<PowerFunction>(shared_library_function(table.library, "pow"));
    return table.pow != nullptr;
}

const char* maths_library_soname() {
    return LIBM_SO;
}

#else

bool open_maths_library(MathsLibrary& table) {
    table.pow = linked_pow;
    return true;
}

const char* maths_library_soname() {
    return nullptr;
}

#endif
