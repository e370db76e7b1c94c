// The machine's portable answers, where the system offers no probes of its own (or where the
// build forces them with ZV_PORTABLE_MACHINE, so that they are compiled and tested on Linux
// too): every processor the standard library counts, an idle machine, and std::thread.
#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "zvpack/machine.h"

struct WorkerThreads {
    std::array<std::optional<std::thread>, kMaxWorkerThreads> threads;
    std::array<WorkerStart, kMaxWorkerThreads> starts;
    int started = 0;
    std::atomic<std::int32_t> done{0};
};

namespace {

void join_started(WorkerThreads& threads) {
    for (std::optional<std::thread>& thread : threads.threads) {
        if (thread) thread->join();
        thread.reset();
    }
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
    processors.count = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
    return processors;
}

int runnable_threads() {
    return 1;
}

// std::thread reports a thread it cannot start only by throwing.
void run_workers(WorkerThreads& threads, int count, const ProcessorSet&, WorkerBody body,
                 void* argument) {
    join_started(threads);
    threads.done.store(0, std::memory_order_relaxed);
    count = std::clamp(count, 1, kMaxWorkerThreads);
    for (int worker = 1; worker < count; ++worker) {
        const auto slot = static_cast<std::size_t>(threads.started);
        threads.starts[slot] = {body, argument, worker, &threads.done};
        try {
            threads.threads[slot].emplace(run_counted, threads.starts[slot]);
        } catch (const std::system_error&) {
            break;
        }
        ++threads.started;
    }
    run_counted({body, argument, 0, &threads.done});
    // The workers end within about a line's time of one another.
    wait_for_count(threads.done, threads.started + 1);
}

bool processor_has_avx2() {
    return false;
}
