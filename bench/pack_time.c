/* The native side of the browser page's benchmark: packs the same RGBA pixels with the
 * defaults on one thread, as the page's worker does, with one packer kept from run to run,
 * and prints the time of every run in milliseconds. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "zarvel.h"

static double now_ms(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e3 + (double)time.tv_nsec / 1e6;
}

static unsigned char* read_pixels(const char* path, size_t size) {
    FILE* input = fopen(path, "rb");
    if (input == NULL) return NULL;
    unsigned char* pixels = malloc(size);
    const int complete = pixels != NULL && fread(pixels, 1, size, input) == size;
    fclose(input);
    if (!complete) {
        free(pixels);
        return NULL;
    }
    return pixels;
}

static int time_runs(const struct zarvel_picture* picture, int runs) {
    struct zarvel_pack_settings settings;
    zarvel_default_pack_settings(&settings);
    settings.threads = 1;
    zarvel_packer* packer = NULL;
    if (zarvel_packer_create(&packer) != ZARVEL_OK) return 1;
    static unsigned char output[ZARVEL_PACKED_SIZE_MAX];
    int status = 0;
    for (int run = 0; run < runs && status == 0; ++run) {
        size_t length = 0;
        const double started = now_ms();
        status = zarvel_pack(packer, picture, &settings, NULL, output, sizeof output, &length);
        printf("%.3f\n", now_ms() - started);
    }
    zarvel_packer_destroy(packer);
    return status == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fputs("usage: pack_time pixels.rgba width height runs\n", stderr);
        return 2;
    }
    const int width = atoi(argv[2]);
    const int height = atoi(argv[3]);
    if (width < 1 || height < 1) return 2;
    const size_t stride = (size_t)width * 4;
    unsigned char* pixels = read_pixels(argv[1], stride * (size_t)height);
    if (pixels == NULL) return 1;
    const struct zarvel_picture picture = {pixels, width, height, stride, ZARVEL_RGBA8};
    const int status = time_runs(&picture, atoi(argv[4]));
    free(pixels);
    return status;
}
