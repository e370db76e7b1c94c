/* The least a decoder of one screen file must do: read the whole file and write a bitmap
 * of the size that zvunpack writes for it (118 header bytes and 4 bits per pixel). It
 * decodes nothing; its run time is the cost of input and output alone. */
#include <stdio.h>
#include <stdlib.h>

enum { kTileBytes = 10240, kHeaderBytes = 118 };

static long file_length(FILE* stream) {
    if (fseek(stream, 0, SEEK_END) != 0) return -1;
    const long length = ftell(stream);
    return fseek(stream, 0, SEEK_SET) == 0 ? length : -1;
}

/* 240x160 for one tile, else 480 wide and 160 lines for every pair of tiles. */
static size_t bitmap_bytes(long tiles) {
    const size_t width = tiles == 1 ? 240 : 480;
    const size_t height = 160 * (size_t)((tiles + 1) / 2);
    return kHeaderBytes + width * height / 2;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: unpack_floor in.zv out.bmp\n", stderr);
        return 1;
    }
    FILE* input = fopen(argv[1], "rb");
    if (input == NULL) return 1;
    const long length = file_length(input);
    if (length <= 0 || length % kTileBytes != 0) return 1;
    unsigned char* bytes = malloc((size_t)length);
    if (bytes == NULL || fread(bytes, 1, (size_t)length, input) != (size_t)length) return 1;
    fclose(input);
    const size_t size = bitmap_bytes(length / kTileBytes);
    unsigned char* bitmap = calloc(size, 1);
    FILE* output = fopen(argv[2], "wb");
    if (bitmap == NULL || output == NULL || fwrite(bitmap, 1, size, output) != size) return 1;
    free(bitmap);
    free(bytes);
    return fclose(output) == 0 ? 0 : 1;
}
