/* The Zarvel library: packs 8-bit RGB or RGBA pictures into Zarvel screen images, exactly
 * as zvpack does, and unpacks screen images into colour numbers, as zvunpack does.
 *
 * Plain C, usable from C, C++, ctypes and Emscripten. No call aborts, exits or prints;
 * every failure is a ZARVEL_ERROR_* code, whose text zarvel_error_text gives. The caller
 * owns every buffer and can learn the size each output needs before the call. Nothing is
 * kept between calls except in a zarvel_packer the caller creates. */
#ifndef ZARVEL_H
#define ZARVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZARVEL_API __attribute__((visibility("default")))
/* A status that is not looked at is a fault the compiler reports. */
#define ZARVEL_STATUS __attribute__((warn_unused_result)) int
#else
#define ZARVEL_API
#define ZARVEL_STATUS int
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZARVEL_VERSION_MAJOR 1
#define ZARVEL_VERSION_MINOR 0
#define ZARVEL_VERSION_PATCH 0

/* "1.0.0": the version of the library actually linked. */
ZARVEL_API const char* zarvel_version(void);

enum zarvel_error {
    ZARVEL_OK = 0,
    ZARVEL_ERROR_NULL_ARGUMENT = 1,    /* a required pointer is NULL */
    ZARVEL_ERROR_PICTURE_SIZE = 2,     /* width or height below 1, or the picture too large */
    ZARVEL_ERROR_STRIDE = 3,           /* rows shorter than width pixels */
    ZARVEL_ERROR_PIXEL_FORMAT = 4,     /* not ZARVEL_RGB8 or ZARVEL_RGBA8 */
    ZARVEL_ERROR_BUFFER_TOO_SMALL = 5, /* the output buffer cannot hold the result */
    ZARVEL_ERROR_OUT_OF_MEMORY = 6,
    ZARVEL_ERROR_SCREEN_LENGTH = 7, /* not a positive multiple of 10240 bytes */
    ZARVEL_ERROR_RANGE = 8,         /* a setting's value outside its range, or not a value */
    ZARVEL_ERROR_UNKNOWN_OPTION = 9,
    ZARVEL_ERROR_PALETTE = 10, /* palette text or colours that make no palette */
    ZARVEL_ERROR_STOPPED = 11, /* the progress callback asked to stop */
    ZARVEL_ERROR_BUSY = 12,    /* the packer is packing on another thread */
    ZARVEL_ERROR_OVERLAP = 13  /* an output buffer overlaps an input */
};

/* A short English text for any code, "unknown error" for codes not listed above. */
ZARVEL_API const char* zarvel_error_text(int code);

/* ---- Packing ---- */

enum zarvel_pixel_format {
    ZARVEL_RGB8 = 3, /* red, green, blue bytes */
    ZARVEL_RGBA8 = 4 /* red, green, blue, alpha (see ZARVEL_TRANSPARENCY) */
};

/* A picture in the caller's memory: rows top-down, stride bytes apart; the last row ends
 * within (height - 1) * stride + width * format bytes of pixels. */
struct zarvel_picture {
    const uint8_t* pixels;
    int width;
    int height;
    size_t stride;
    int format; /* a zarvel_pixel_format */
};

/* ---- Packing with settings that can grow ---- */

/* The settings of a conversion: zvpack's options with its defaults, the palette, the
 * transparency rule, the threads and a progress callback. Created with the defaults; one
 * settings object may serve any number of packs, on any threads, while nobody changes it. */
typedef struct zarvel_settings zarvel_settings;

ZARVEL_API ZARVEL_STATUS zarvel_settings_create(zarvel_settings** settings);
ZARVEL_API void zarvel_settings_destroy(zarvel_settings* settings); /* NULL is allowed */

/* Sets one of zvpack's options by its name without the dash ("dither", "weight", "gamma",
 * "grey", ...), the value as text as on zvpack's command line ("3", "7,5,3,1", "1.8"); a
 * flag such as "grey" takes "1" or "0". ZARVEL_ERROR_UNKNOWN_OPTION for a name that is no
 * option of the library (the command line's "debug" included), ZARVEL_ERROR_RANGE for a
 * value outside the option's range (see zvpack(1)); either leaves the settings as they
 * were. */
ZARVEL_API ZARVEL_STATUS zarvel_settings_set(zarvel_settings* settings, const char* option,
                                             const char* value);
/* The name of option index (0, 1, ...) that zarvel_settings_set takes, NULL past the last:
 * for bindings and forms that offer every option. */
ZARVEL_API const char* zarvel_option_name(int index);

/* The same with a whole number ("dither", 3). */
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_int(zarvel_settings* settings, const char* option,
                                                 int value);

/* How the alpha of ZARVEL_RGBA8 pictures counts. */
enum zarvel_transparency {
    /* As zvpack packs a transparent picture: a pixel of alpha below 128 becomes colour 0,
     * the others keep their colour (scaled premultiplied), and when some pixel is
     * transparent, so is everything around the picture. The default. */
    ZARVEL_TRANSPARENT_COLOUR_0 = 0,
    /* Every pixel laid over black, colour 0 never used: what the calls that take struct
     * zarvel_pack_settings do. */
    ZARVEL_OVER_BLACK = 1
};
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_transparency(zarvel_settings* settings, int rule);

/* The most threads that pack one picture; 0 (the default) lets the library choose. */
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_threads(zarvel_settings* settings, int threads);

/* A palette of the caller's in place of the built-in one of the "palette" option: 16 red,
 * green, blue triples for colours 0..15, or n from 2 to 15 for colours 1..n (colour 0
 * black; the packed picture uses no other colour). NULL with count 0 goes back to the
 * built-in palette. */
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_palette_colours(zarvel_settings* settings,
                                                             const uint8_t* rgb, int count);
/* The same from the text of a palette file (a GIMP palette, JASC-PAL, or RRGGBB lines), as
 * zvpack reads it. On ZARVEL_ERROR_PALETTE, message (when not NULL) holds the line zvpack
 * prints for that file, named name, cut to capacity bytes with its terminating zero. */
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_palette_text(zarvel_settings* settings,
                                                          const char* text, size_t length,
                                                          const char* name, char* message,
                                                          size_t capacity);

/* The 16 red, green, blue triples that settings pack with (the palette of the "palette"
 * option, or the caller's), entry 0 shown in the colour of entry background as zvunpack
 * shows it (a background outside 1..15 acts as 1). */
ZARVEL_API ZARVEL_STATUS zarvel_settings_palette_rgb(const zarvel_settings* settings,
                                                     int background, uint8_t rgb[48]);

/* Called on the packing thread with the percentage done (0 to 100, rising). A nonzero return
 * stops the pack before its next stage (a quantiser that has begun finishes its at most 640
 * lines first) and it returns ZARVEL_ERROR_STOPPED, with output, *length and the noise state
 * untouched; the callback is not called again for that pack. */
typedef int (*zarvel_progress_callback)(void* user, int percent);
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_progress(zarvel_settings* settings,
                                                      zarvel_progress_callback callback,
                                                      void* user);

/* With the option "refine": called on the packing thread before the first pass of
 * refinement and after each, with the Zarvel file as the screen then stands (length bytes,
 * the same form as the pack's output, valid during the call only) and the passes done, so
 * that a preview can show the picture improve. The progress callback still stops the pack.
 * NULL ends the calls. */
typedef void (*zarvel_refined_callback)(void* user, const uint8_t* data, size_t length,
                                        int passes_done);
ZARVEL_API ZARVEL_STATUS zarvel_settings_set_refined(zarvel_settings* settings,
                                                     zarvel_refined_callback callback, void* user);

/* ---- Packing with the settings struct of the first release ---- */

/* The options of zvpack, with the same meanings, limits and defaults (see zvpack(1)). The
 * calls that take this struct lay RGBA pictures over black (ZARVEL_OVER_BLACK). */
struct zarvel_pack_settings {
    int palette;     /* 0..3; anything else is 0                     [0] */
    int dither;      /* bit 0 first pass, bit 1 second pass          [3] */
    int weights[4];  /* left, up, up-right, up-left                  [7, 5, 3, 1] */
    int noise;       /* 0..100                                       [50] */
    int centre;      /* 0 none, 1 240x160, 2 480x320, 3 480x640      [0] */
    int scale;       /* 0 none, 1 240x160, 2 480x320, 3 480x640      [0] */
    int interpolate; /* 0 nearest sample, else bilinear              [1] */
    float gamma;     /*                                              [1.0] */
    int brightness;  /* 0 darkest .. 100 brightest                   [50] */
    int grey;        /* nonzero: greyscale first                     [0] */
    int filter;      /* 0 none, 1..7 a built-in 3x3 filter           [0] */
    int threads;     /* the most threads; 0 lets the library choose  [0] */
};

/* Fills settings with the defaults above. */
ZARVEL_API void zarvel_default_pack_settings(struct zarvel_pack_settings* settings);

/* The dithering noise generator's state. A fresh state is all zeros, as at the start of a
 * zvpack run; zarvel_pack moves it on, so passing the same state to picture after
 * picture continues the sequence as zvpack does from file to file. */
struct zarvel_noise {
    uint64_t seed;
};

/* The largest packed length: 8 tiles of 10240 bytes. */
#define ZARVEL_PACKED_SIZE_MAX 81920

/* The packed length (10240, 40960 or 81920) for a picture of width x height pixels under
 * settings, in *size. */
ZARVEL_API ZARVEL_STATUS zarvel_packed_size(int width, int height,
                                            const struct zarvel_pack_settings* settings,
                                            size_t* size);

/* Working memory for packing (976 KB: the quantiser's context of 894 KB and the screen
 * image of 82 KB, besides the threads it starts) that a caller may keep for many pictures, which
 * keeps its caches warm. One packer packs one picture at a time: a pack that finds the packer busy
 * on another thread returns ZARVEL_ERROR_BUSY. Separate packers may be used on separate threads at
 * once. */
typedef struct zarvel_packer zarvel_packer;

ZARVEL_API ZARVEL_STATUS zarvel_packer_create(zarvel_packer** packer);
ZARVEL_API void zarvel_packer_destroy(zarvel_packer* packer); /* NULL is allowed */

/* Packs the picture into output, the bytes of a Zarvel file, and stores their count in
 * *length. packer may be NULL (working memory is then taken for this call alone); settings
 * may be NULL for the defaults; noise may be NULL for a fresh state that is not handed
 * back. */
ZARVEL_API ZARVEL_STATUS zarvel_pack(zarvel_packer* packer, const struct zarvel_picture* picture,
                                     const struct zarvel_pack_settings* settings,
                                     struct zarvel_noise* noise, uint8_t* output, size_t capacity,
                                     size_t* length);

/* Writes the picture as zarvel_pack hands it to the quantiser, after gamma, brightness,
 * greyscale, scaling and filtering, as red, green, blue rows top-down without gaps, 3 bytes
 * a pixel, and stores its size. With rgb NULL it only stores the size. */
ZARVEL_API ZARVEL_STATUS zarvel_prepare(const struct zarvel_picture* picture,
                                        const struct zarvel_pack_settings* settings, uint8_t* rgb,
                                        size_t capacity, int* width, int* height);

/* zarvel_pack with a palette of the caller's: 16 red, green, blue triples, entry n for
 * colour number n, in place of the built-in palette of settings (a palette file's colours,
 * say). rgb may be NULL for that built-in palette. Colour 0 is never chosen. */
ZARVEL_API ZARVEL_STATUS zarvel_pack_with_palette(zarvel_packer* packer,
                                                  const struct zarvel_picture* picture,
                                                  const struct zarvel_pack_settings* settings,
                                                  const uint8_t rgb[48], struct zarvel_noise* noise,
                                                  uint8_t* output, size_t capacity, size_t* length);

/* ---- Packing with a settings object ---- */

/* The packed length (10240, 40960 or 81920) for a picture of width x height pixels;
 * settings may be NULL for the defaults. */
ZARVEL_API ZARVEL_STATUS zarvel_packed_length(int width, int height,
                                              const zarvel_settings* settings, size_t* size);

/* Packs the picture as zvpack packs the same pixels read from a file, into output, and
 * stores the length in *length. packer, settings and noise may be NULL as for zarvel_pack. */
ZARVEL_API ZARVEL_STATUS zarvel_pack_picture(zarvel_packer* packer,
                                             const struct zarvel_picture* picture,
                                             const zarvel_settings* settings,
                                             struct zarvel_noise* noise, uint8_t* output,
                                             size_t capacity, size_t* length);

/* The picture as zarvel_pack_picture hands it to the quantiser (after gamma, brightness,
 * greyscale, scaling and filtering), rows top-down without gaps in format (ZARVEL_RGB8, or
 * ZARVEL_RGBA8 with the alpha that packing sees), and its size. With pixels NULL it only
 * stores the size. */
ZARVEL_API ZARVEL_STATUS zarvel_prepare_picture(const struct zarvel_picture* picture,
                                                const zarvel_settings* settings, int format,
                                                uint8_t* pixels, size_t capacity, int* width,
                                                int* height);

/* ---- Unpacking ---- */

/* The picture size of a Zarvel file of length bytes: 240x160 for one tile, else 480 wide
 * and 160 lines for every two tiles (and one more band of 160 for an odd last tile). */
ZARVEL_API ZARVEL_STATUS zarvel_unpacked_size(size_t length, int* width, int* height);

/* Fills colours with the colour number (0..15) of every pixel, one byte each, rows
 * top-down without gaps, and stores the picture size. colours must not overlap data
 * (ZARVEL_ERROR_OVERLAP). */
ZARVEL_API ZARVEL_STATUS zarvel_unpack(const uint8_t* data, size_t length, uint8_t* colours,
                                       size_t capacity, int* width, int* height);

/* The 16 red, green, blue triples of built-in palette 0..3 (anything else is 0), with
 * entry 0 shown in the colour of entry background as zvunpack does (a background outside
 * 1..15 acts as 1). */
ZARVEL_API ZARVEL_STATUS zarvel_palette_rgb(int palette, int background, uint8_t rgb[48]);

#ifdef __cplusplus
}
#endif

#endif
