// Shared libraries through the POSIX loader.

#include <dlfcn.h>

#include "common/shared_library.h"

SharedLibrary open_shared_library(const char* soname) {
    // Local: the library's names stay out of the process's own; lazy: a function is bound
    // when first called, so the ones a run never calls cost nothing.
    return SharedLibrary(dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
}

void SharedLibraryCloser::operator()(void* library) const {
    dlclose(library);
}

void* shared_library_function(const SharedLibrary& library, const char* name) {
    return dlsym(library.get(), name);
}
