// What both halves of the machine probes share (machine_linux.cpp, machine_portable.cpp).
#include "zvpack/machine.h"

void run_counted(const WorkerStart& start) {
    start.body(start.argument, start.worker);
    start.done->fetch_add(1, std::memory_order_release);
}

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
