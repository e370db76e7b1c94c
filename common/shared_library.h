#pragma once

// Shared libraries opened at run time by their sonames: the picture libraries, which only
// files of their formats need. The system's loader is called in one file only.

#include <memory>

struct SharedLibraryCloser {
    void operator()(void* library) const;
};
using SharedLibrary = std::unique_ptr<void, SharedLibraryCloser>;

// Null when the library cannot be loaded. A library once loaded stays mapped until the
// process ends, however often it is opened and closed again, so that opening it for every
// picture costs a lookup rather than a load.
[[nodiscard]] SharedLibrary open_shared_library(const char* soname);

// The address of the library's function of that name, or null when it has none.
[[nodiscard]] void* shared_library_function(const SharedLibrary& library, const char* name);
