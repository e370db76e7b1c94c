// What both halves of the machine probes share (machine_linux.cpp, machine_portable.cpp),
// and the allocator's arenas, a matter of the C library rather than of the system's probes.
#include "zvpack/machine.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

void run_counted(const WorkerStart& start) {
    start.body(start.argument, start.worker);
    start.done->fetch_add(1, std::memory_order_release);
}

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void share_allocator_under_address_limit() {
#if defined(__GLIBC__)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
#endif
}
