// Filling the tables of the picture libraries: from the library opened by its soname, or
// with the linked functions.

#include "common/picture_libraries.h"

#include <cstdlib>

#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)

namespace {

template <typename Function>
bool bind_function(const SharedLibrary& library, const char* name, Function& function) {
    // POSIX guarantees that an object address from dlsym converts to the function's.
    function = reinterpret_cast<Function>(shared_library_function(library, name));
    return function != nullptr;
}

}  // namespace

// True when the library opens into handle and has every function of the list.
#define ZV_BIND_LIBRARY_FUNCTION(name) found = bind_function(library, #name, table.name) && found;
#define ZV_BIND_LIBRARY(handle, soname, functions)        \
    [&] {                                                 \
        handle = open_shared_library(soname);             \
        if (handle == nullptr) return false;              \
        const SharedLibrary& library = handle;            \
        bool found = true;                                \
        functions(ZV_BIND_LIBRARY_FUNCTION) return found; \
    }()
#else
#define ZV_BIND_LIBRARY_FUNCTION(name) table.name = &::name;
#define ZV_BIND_LIBRARY(handle, soname, functions) \
    [&] { functions(ZV_BIND_LIBRARY_FUNCTION) return true; }()
#endif

#if defined(ZV_WITH_PNG)
bool open_png_library(PngLibrary& table) {
    // The soname names the series (1.6 for libpng16); its releases share one interface.
    return ZV_BIND_LIBRARY(table.library, ZV_PNG_SONAME, ZV_PNG_FUNCTIONS) &&
           table.png_access_version_number() / 100 == PNG_LIBPNG_VER / 100;
}

void* png_error_pointer(png_structp png) {
    PngLibrary libpng;
    if (!open_png_library(libpng)) std::abort();
    return libpng.png_get_error_ptr(png);
}
#endif

#if defined(ZV_WITH_JPEG)
bool open_jpeg_library(JpegLibrary& table) {
    return ZV_BIND_LIBRARY(table.library, ZV_JPEG_SONAME, ZV_JPEG_FUNCTIONS);
}
#endif

#if defined(ZV_WITH_WEBP)
bool open_webp_library(WebpLibrary& table) {
    // The versions are major << 16 | minor << 8 | revision.
    return ZV_BIND_LIBRARY(table.library, ZV_WEBP_SONAME, ZV_WEBP_FUNCTIONS) &&
           ZV_BIND_LIBRARY(table.demux_library, ZV_WEBPDEMUX_SONAME, ZV_WEBPDEMUX_FUNCTIONS) &&
           table.WebPGetDecoderVersion() >> 16 == ZV_WEBP_MAJOR &&
           table.WebPGetDemuxVersion() >> 16 == ZV_WEBPDEMUX_MAJOR;
}
#endif
