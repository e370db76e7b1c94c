// The machine probes on Linux, and the portable answers elsewhere (or when the build
// forces them with ZV_PORTABLE_MACHINE, so that they are compiled and tested here too).
#include "zvpack/machine.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(ZV_PORTABLE_MACHINE)
#define ZV_LINUX_MACHINE 1
#else
#define ZV_LINUX_MACHINE 0
#endif

#include <algorithm>
#include <cstddef>

#if ZV_LINUX_MACHINE
#include <pthread.h>
#include <sched.h>

#include <cstdio>

#include "common/file_handle.h"
#else
#include <optional>
#include <system_error>
#include <thread>
#endif

namespace {

struct WorkerStart {
    WorkerBody body;
    void* argument;
    int worker;
    const ProcessorSet* processors;
};

#if ZV_LINUX_MACHINE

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

// A new thread tends to start on its creator's processor and to stay there a long while,
// time-sharing it with a worker that waits for it. So each worker is started away from
// the creator's processor and then given back every allowed one.
void* start_worker(void* start) {
    const WorkerStart& worker = *static_cast<const WorkerStart*>(start);
    const cpu_set_t allowed = cpu_set_of(*worker.processors);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    worker.body(worker.argument, worker.worker);
    return nullptr;
}

// Workers start on the allowed processors other than the creator's.
void set_starting_processors(pthread_attr_t& attributes, const ProcessorSet& processors) {
    cpu_set_t elsewhere = cpu_set_of(processors);
    const int creator = sched_getcpu();
    if (creator >= 0 && creator < CPU_SETSIZE) CPU_CLR(creator, &elsewhere);
    if (CPU_COUNT(&elsewhere) > 0)
        pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere);
}

#endif

}  // namespace

#if ZV_LINUX_MACHINE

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

void run_workers(int count, const ProcessorSet& processors, WorkerBody body, void* argument) {
    count = std::clamp(count, 1, kMaxWorkerThreads);
    std::array<pthread_t, kMaxWorkerThreads> threads;
    std::array<WorkerStart, kMaxWorkerThreads> starts;
    int started = 0;
    pthread_attr_t attributes;
    const bool have_attributes = count > 1 && pthread_attr_init(&attributes) == 0;
    if (have_attributes) set_starting_processors(attributes, processors);
    for (int worker = 1; worker < count; ++worker) {
        const auto slot = static_cast<std::size_t>(started);
        starts[slot] = {body, argument, worker, &processors};
        if (pthread_create(&threads[slot], have_attributes ? &attributes : nullptr, start_worker,
                           &starts[slot]) != 0) {
            break;
        }
        ++started;
    }
    if (have_attributes) pthread_attr_destroy(&attributes);
    body(argument, 0);
    for (int t = 0; t < started; ++t)
        pthread_join(threads[static_cast<std::size_t>(t)], nullptr);
}

#else

ProcessorSet allowed_processors() {
    ProcessorSet processors;
    processors.count = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
    return processors;
}

int runnable_threads() {
    return 1;
}

// std::thread reports a thread it cannot start only by throwing.
void run_workers(int count, const ProcessorSet&, WorkerBody body, void* argument) {
    count = std::clamp(count, 1, kMaxWorkerThreads);
    std::array<std::optional<std::thread>, kMaxWorkerThreads> threads;
    for (int worker = 1; worker < count; ++worker) {
        try {
            threads[static_cast<std::size_t>(worker)].emplace(body, argument, worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    body(argument, 0);
    for (std::optional<std::thread>& thread : threads) {
        if (thread) thread->join();
    }
}

#endif

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
