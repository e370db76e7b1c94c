/*
 * Passes the command line to zvpack_main, whose result becomes the exit status.
 */
#include "zvpack/driver.h"

int main(int argc, char** argv) {
    return zvpack_main(argc, argv);
}
