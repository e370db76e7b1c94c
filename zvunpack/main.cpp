/*
 * Passes the command line to zvunpack_main, whose result becomes the exit status.
 */
#include "zvunpack/command_line.h"

int main(int argc, char** argv) {
    return zvunpack_main(argc, argv);
}
