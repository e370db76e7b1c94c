/* Packs a 24-bit Windows bitmap into a Zarvel file through the library, with zvpack's
 * defaults and any of its options by name: pack_picture picture.bmp picture.zv dither 1
 *
 * Build it against an installed library with
 *     cc pack_picture.c $(pkg-config --cflags --libs zarvel) -o pack_picture
 *
 * The bitmap reader here takes only uncompressed 24-bit bitmaps; a real program would use
 * any image library and hand its RGB or RGBA rows to zarvel_pack_picture. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zarvel.h>

/* Starts at the last, most significant byte: 0x36, 0x04 gives 0x04, then 0x0436 = 1078. */
static uint32_t little_endian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

/* The picture as top-down RGB rows, or NULL. */
static uint8_t* read_bitmap_rgb(const char* name, int* width, int* height) {
    FILE* file = fopen(name, "rb");
    if (file == NULL) return NULL;
    uint8_t header[54];
    uint8_t* rgb = NULL;
    /* The length test comes first, so the fields are looked at only when all 54 bytes were read.
       Offset 28 holds the bits per pixel and offset 30 the compression, 0 for none. */
    if (fread(header, 1, sizeof header, file) != sizeof header || header[0] != 'B' ||
        header[1] != 'M' || little_endian(header + 28, 2) != 24 ||
        little_endian(header + 30, 4) != 0) {
        fclose(file);
        return NULL;
    }
    const uint32_t offset = little_endian(header + 10, 4);
    /* A negative height marks a bitmap stored top row first; a positive one is stored bottom row
       first. */
    const int32_t declared_height = (int32_t)little_endian(header + 22, 4);
    *width = (int32_t)little_endian(header + 18, 4);
    *height = declared_height < 0 ? -declared_height : declared_height;
    /* Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, stored as 16. */
    const size_t row_bytes = ((size_t)*width * 3 + 3) / 4 * 4;
    uint8_t* row = malloc(row_bytes);
    /* Dimensions out of range or a failed allocation leave rgb null, and the code falls through to
       the shared cleanup. */
    if (*width > 0 && *height > 0 && *width <= 65536 && *height <= 65536 && row != NULL)
        rgb = malloc((size_t)*width * (size_t)*height * 3);
    if (rgb != NULL && fseek(file, (long)offset, SEEK_SET) == 0) {
        for (int line = 0; line < *height; ++line) {
            /* A file that ends early gives no picture at all rather than a partly filled one. */
            if (fread(row, 1, row_bytes, file) != row_bytes) {
                free(rgb);
                rgb = NULL;
                break;
            }
            /* With a positive height of 10, the first line read becomes row 9. */
            const int y = declared_height < 0 ? line : *height - 1 - line;
            uint8_t* target = rgb + (size_t)y * (size_t)*width * 3;
            for (int x = 0; x < *width; ++x) {
                /* Bitmaps store blue, green, red, so the outer two bytes change places. The
                   padding in row is left behind. */
                target[3 * x] = row[3 * x + 2];
                target[3 * x + 1] = row[3 * x + 1];
                target[3 * x + 2] = row[3 * x];
            }
        }
    }
    free(row);
    fclose(file);
    return rgb;
}

/* Settings with zvpack's defaults and the options given as name and value pairs, or NULL
 * (after a message) when one is refused. */
static zarvel_settings* settings_from(int count, char** pairs) {
    zarvel_settings* settings = NULL;
    if (zarvel_settings_create(&settings) != ZARVEL_OK) return NULL;
    for (int i = 0; i + 1 < count; i += 2) {
        const int status = zarvel_settings_set(settings, pairs[i], pairs[i + 1]);
        if (status != ZARVEL_OK) {
            fprintf(stderr, "%s %s: %s\n", pairs[i], pairs[i + 1], zarvel_error_text(status));
            zarvel_settings_destroy(settings);
            return NULL;
        }
    }
    return settings;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        fprintf(stderr, "usage: pack_picture picture.bmp picture.zv [option value]...\n");
        return 2;
    }
    zarvel_settings* settings = settings_from(argc - 3, argv + 3);
    if (settings == NULL) return 1;
    int width = 0;
    int height = 0;
    uint8_t* rgb = read_bitmap_rgb(argv[1], &width, &height);
    if (rgb == NULL) {
        fprintf(stderr, "%s: not an uncompressed 24-bit bitmap\n", argv[1]);
        zarvel_settings_destroy(settings);
        return 1;
    }
    const struct zarvel_picture picture = {rgb, width, height, (size_t)width * 3, ZARVEL_RGB8};
    struct zarvel_noise noise = {0};
    uint8_t* packed = malloc(ZARVEL_PACKED_SIZE_MAX);
    size_t length = 0;
    const int status =
        packed == NULL ? ZARVEL_ERROR_OUT_OF_MEMORY
                       : zarvel_pack_picture(NULL, &picture, settings, &noise, packed,
                                             ZARVEL_PACKED_SIZE_MAX, &length);
    free(rgb);
    zarvel_settings_destroy(settings);
    if (status != ZARVEL_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], zarvel_error_text(status));
        free(packed);
        return 1;
    }
    FILE* output = fopen(argv[2], "wb");
    const int written = output != NULL && fwrite(packed, 1, length, output) == length;
    free(packed);
    if (output == NULL || fclose(output) != 0 || !written) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    printf("zarvel %s: %s, %dx%d, packed into %zu bytes\n", zarvel_version(), argv[2], width,
           height, length);
    return 0;
}
