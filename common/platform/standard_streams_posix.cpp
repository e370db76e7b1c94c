#include "common/platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

void ensure_standard_descriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) continue;
        // open takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened > 2) close(opened);
    }
}
