// The machine probes on Linux: the processors of the thread's affinity, the load from
// /proc/loadavg, and workers started through pthreads away from their creator.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <new>

#include "common/platform/file_handle.h"
#include "zvpack/machine.h"
// The C library's processor features; its header is C, with _Bool, which clang's C++ does
// not take.
#if defined(__x86_64__) && !defined(__clang__)
#define ZV_LIBC_PROCESSOR_FEATURES 1
#include <sys/platform/x86.h>
#endif

namespace {

constexpr std::size_t kSetBits = 64;

cpu_set_t cpu_set_of(const ProcessorSet& processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int p = 0; p < CPU_SETSIZE; ++p) {
        const auto bit = static_cast<std::size_t>(p);
        if (bit / kSetBits < processors.members.size() &&
            ((processors.members[bit / kSetBits] >> (bit % kSetBits)) & 1) != 0) {
            CPU_SET(p, &set);
        }
    }
    return set;
}

struct LinuxWorkerStart {
    WorkerStart worker;
    const ProcessorSet* processors;
};

// A new thread tends to start on its creator's processor and to stay there a long while,
// time-sharing it with a worker that waits for it. So each worker is started away from
// the creator's processor and then given back every allowed one.
void* start_worker(void* start) {
    const LinuxWorkerStart& worker = *static_cast<const LinuxWorkerStart*>(start);
    const cpu_set_t allowed = cpu_set_of(*worker.processors);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    run_counted(worker.worker);
    return nullptr;
}

// Every worker's stack: far more than a worker uses, and small enough that the C library
// keeps all of them for reuse, where it would hand most 8 MB stacks back to the system
// as the threads end, each an unmapping that stops every processor of the process.
constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;

// Workers start on the allowed processors other than the creator's.
void set_starting_processors(pthread_attr_t& attributes, const ProcessorSet& processors) {
    cpu_set_t elsewhere = cpu_set_of(processors);
    const int creator = sched_getcpu();
    if (creator >= 0 && creator < CPU_SETSIZE) CPU_CLR(creator, &elsewhere);
    if (CPU_COUNT(&elsewhere) > 0)
        pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
}

}  // namespace

struct WorkerThreads {
    std::array<pthread_t, kMaxWorkerThreads> threads;
    std::array<LinuxWorkerStart, kMaxWorkerThreads> starts;
    int started = 0;
    std::atomic<std::int32_t> done{0};
};

namespace {

void join_started(WorkerThreads& threads) {
    for (int t = 0; t < threads.started; ++t)
        pthread_join(threads.threads[static_cast<std::size_t>(t)], nullptr);
    threads.started = 0;
}

}  // namespace

void WorkerThreadsDeleter::operator()(WorkerThreads* threads) const {
    join_started(*threads);
    delete threads;
}

WorkerThreadsHandle create_worker_threads() {
    return WorkerThreadsHandle(new (std::nothrow) WorkerThreads);
}

ProcessorSet allowed_processors() {
    ProcessorSet processors;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int p = 0; p < CPU_SETSIZE; ++p) {
        const auto bit = static_cast<std::size_t>(p);
        if (CPU_ISSET(p, &set) && bit / kSetBits < processors.members.size())
            processors.members[bit / kSetBits] |= std::uint64_t{1} << (bit % kSetBits);
    }
    processors.count = std::max(CPU_COUNT(&set), 1);
    return processors;
}

// The fourth field of /proc/loadavg ("0.52 0.58 0.59 3/219 12345").
int runnable_threads() {
    const FileHandle stream(std::fopen("/proc/loadavg", "r"));
    double averages[3];
    int runnable = 0;
    int total = 0;
    if (stream == nullptr || std::fscanf(stream.get(), "%lf %lf %lf %d/%d", &averages[0],
                                         &averages[1], &averages[2], &runnable, &total) != 5) {
        return 1;
    }
    return std::max(runnable, 1);
}

void run_workers(WorkerThreads& threads, int count, const ProcessorSet& processors, WorkerBody body,
                 void* argument) {
    join_started(threads);
    threads.done.store(0, std::memory_order_relaxed);
    count = std::clamp(count, 1, kMaxWorkerThreads);
    pthread_attr_t attributes;
    const bool have_attributes = count > 1 && pthread_attr_init(&attributes) == 0;
    if (have_attributes) set_starting_processors(attributes, processors);
    for (int worker = 1; worker < count; ++worker) {
        const auto slot = static_cast<std::size_t>(threads.started);
        threads.starts[slot] = {{body, argument, worker, &threads.done}, &processors};
        if (pthread_create(&threads.threads[slot], have_attributes ? &attributes : nullptr,
                           start_worker, &threads.starts[slot]) != 0) {
            break;
        }
        ++threads.started;
    }
    if (have_attributes) pthread_attr_destroy(&attributes);
    run_counted({body, argument, 0, &threads.done});
    // The workers end within about a line's time of one another.
    wait_for_count(threads.done, threads.started + 1);
}

// The C library keeps what the processor and the system support from its own start, so
// asking it costs nothing. The compiler's __builtin_cpu_supports probes the processor again
// at every start, and each of its CPUID instructions traps to the hypervisor on a virtual
// machine, which a whole run on a small picture measurably pays (docs/performance.md,
// "Eight lanes"). Only clang's builds (the fuzzers') keep it.
bool processor_has_avx2() {
#if defined(ZV_LIBC_PROCESSOR_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
