#pragma once

// The functions of the picture libraries that the readers and the PNG writer call, one table
// a library, each declared with the type its library's header gives it. Where the build
// loads the libraries on demand, opening a table opens its library by the soname it was
// built against, so that a run that reads no file of the format never maps the library;
// elsewhere a table holds the linked functions and always opens.
//
// A table is opened for one reading or writing and kept by it, rather than once for the
// process: the library code keeps no state of its own, and two threads reading pictures at
// once each hold their own table. They share only the loader's record of the library,
// which the loader guards itself and keeps until the process ends, so that a table opened
// for every picture costs a lookup of a few microseconds rather than a load.

#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)
#include "common/shared_library.h"
#endif

#if defined(ZV_WITH_PNG)
#include <png.h>

// clang-format off
#define ZV_PNG_FUNCTIONS(F)                                                                      \
    F(png_access_version_number)                                                                 \
    F(png_create_read_struct) F(png_create_write_struct) F(png_create_info_struct)               \
    F(png_destroy_read_struct) F(png_destroy_write_struct) F(png_get_error_ptr) F(png_init_io)   \
    F(png_set_user_limits) F(png_read_info) F(png_get_image_width) F(png_get_image_height)       \
    F(png_get_color_type) F(png_get_valid) F(png_get_channels) F(png_get_bit_depth)              \
    F(png_set_expand) F(png_set_scale_16) F(png_set_gray_to_rgb) F(png_set_bgr)                  \
    F(png_set_interlace_handling) F(png_read_update_info) F(png_get_rowbytes) F(png_read_row)    \
    F(png_set_IHDR) F(png_set_PLTE) F(png_set_tRNS) F(png_write_info) F(png_write_row)           \
    F(png_write_end)
// clang-format on

#define ZV_DECLARE_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

struct PngLibrary {
#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)
    SharedLibrary library;
#endif
    ZV_PNG_FUNCTIONS(ZV_DECLARE_LIBRARY_FUNCTION)
};

// False when libpng cannot be loaded, lacks a function or is of another series than its
// header; the functions are then not to be called.
[[nodiscard]] bool open_png_library(PngLibrary& table);

// The error pointer of a libpng structure, for libpng's error callbacks, which are given
// nothing but the structure and so reach libpng through a table of their own: libpng is
// loaded by then, and opening it again only finds it.
[[nodiscard]] void* png_error_pointer(png_structp png);
#endif

#if defined(ZV_WITH_JPEG)
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

// jpeg_CreateDecompress is given the version and the structure's size of the header, and
// refuses a library that does not match them.
// clang-format off
#define ZV_JPEG_FUNCTIONS(F)                                                                     \
    F(jpeg_std_error) F(jpeg_CreateDecompress) F(jpeg_destroy_decompress) F(jpeg_stdio_src)      \
    F(jpeg_save_markers) F(jpeg_read_header) F(jpeg_start_decompress) F(jpeg_read_scanlines)
// clang-format on

struct JpegLibrary {
#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)
    SharedLibrary library;
#endif
    ZV_JPEG_FUNCTIONS(ZV_DECLARE_LIBRARY_FUNCTION)
};

[[nodiscard]] bool open_jpeg_library(JpegLibrary& table);
#endif

#if defined(ZV_WITH_WEBP)
#include <webp/decode.h>
#include <webp/demux.h>

// The header's inline WebPGetFeatures and WebPDemux pass their ABI version to these, which
// refuse a library that does not match it.
// clang-format off
#define ZV_WEBP_FUNCTIONS(F)                                                                     \
    F(WebPGetDecoderVersion) F(WebPGetFeaturesInternal) F(WebPDecodeBGRInto) F(WebPDecodeBGRAInto)
#define ZV_WEBPDEMUX_FUNCTIONS(F)                                                                \
    F(WebPGetDemuxVersion) F(WebPDemuxInternal) F(WebPDemuxGetFrame)                             \
    F(WebPDemuxReleaseIterator) F(WebPDemuxDelete)
// clang-format on

struct WebpLibrary {
#if defined(ZV_LOAD_LIBRARIES_ON_DEMAND)
    SharedLibrary library;
    SharedLibrary demux_library;
#endif
    ZV_WEBP_FUNCTIONS(ZV_DECLARE_LIBRARY_FUNCTION)
    ZV_WEBPDEMUX_FUNCTIONS(ZV_DECLARE_LIBRARY_FUNCTION)
};

// libwebp and libwebpdemux, both or neither.
[[nodiscard]] bool open_webp_library(WebpLibrary& table);
#endif
