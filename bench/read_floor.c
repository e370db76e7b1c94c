/* The least a converter of bitmaps into screen files must do: read each bitmap's rows
 * into a picture buffer and write a screen file of the given number of tiles. It converts
 * nothing; its run time is the cost of input and output alone. Further pairs of names after
 * the tiles are read and written in turn, as one run of a converter over many files. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kHeaderBytes = 54, kPlaneBytes = 5120, kTileBytes = 2 * kPlaneBytes };

static int32_t le32(const unsigned char* bytes) {
    return (int32_t)((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                     (uint32_t)bytes[3] << 24);
}

static int read_rows(FILE* stream, unsigned char** picture) {
    unsigned char header[kHeaderBytes];
    if (fread(header, 1, kHeaderBytes, stream) != kHeaderBytes) return -1;
    const int32_t width = le32(header + 18);
    const int32_t height = le32(header + 22);
    if (width <= 0 || height <= 0 || fseek(stream, le32(header + 10), SEEK_SET) != 0) return -1;
    const size_t row_bytes = (size_t)width * 3;
    const size_t stored_row = (row_bytes + 3) / 4 * 4;
    unsigned char* row = malloc(stored_row);
    *picture = malloc(row_bytes * (size_t)height);
    if (row == NULL || *picture == NULL) return -1;
    for (int32_t y = 0; y < height; ++y) {
        if (fread(row, 1, stored_row, stream) != stored_row) return -1;
        memcpy(*picture + (size_t)(height - 1 - y) * row_bytes, row, row_bytes);
    }
    free(row);
    return 0;
}

static int write_blank_screen(FILE* stream, int tiles) {
    static unsigned char tile[kTileBytes];
    memset(tile, 0xF1, kPlaneBytes);
    for (int i = 0; i < tiles; ++i) {
        if (fwrite(tile, 1, kTileBytes, stream) != kTileBytes) return -1;
    }
    return 0;
}

static int convert_nothing(const char* source, const char* destination, int tiles) {
    FILE* input = fopen(source, "rb");
    unsigned char* picture = NULL;
    if (input == NULL || read_rows(input, &picture) != 0) return 1;
    fclose(input);
    FILE* output = fopen(destination, "wb");
    if (output == NULL || write_blank_screen(output, tiles) != 0) return 1;
    free(picture);
    return fclose(output) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        fputs("usage: read_floor in.bmp out.zv tiles [in.bmp out.zv]...\n", stderr);
        return 1;
    }
    const int tiles = atoi(argv[3]);
    if (convert_nothing(argv[1], argv[2], tiles) != 0) return 1;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (convert_nothing(argv[i], argv[i + 1], tiles) != 0) return 1;
    }
    return 0;
}
