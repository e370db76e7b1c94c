/*
 * Holds descriptors 0 to 2 open, and on request moves the original standard output to a higher one
 * named under /dev/fd.
 */
#include "common/platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

void ensure_standard_descriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) continue;
        // open takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened > 2) close(opened);
    }
}

StandardStreamNames prepare_standard_streams(bool pictures_out) {
    StandardStreamNames names{"/dev/stdin", ""};
    if (!pictures_out) return names;
    std::fflush(stdout);
    // Starting at 3 keeps the copy clear of the standard descriptors; the name is then, say,
    // /dev/fd/3.
    const int pictures = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (pictures < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return names;
    names.output = "/dev/fd/" + std::to_string(pictures);
    return names;
}
