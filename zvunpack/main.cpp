#include "zvunpack/decoder.h"

int main(int argc, char** argv) {
    return zvunpack_main(argc, argv);
}
