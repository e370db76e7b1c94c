// What the quantiser asks of the machine it runs on: the processors it may use, how busy
// the machine is, and threads started on given processors. Where the system offers no such
// calls, the answers are the portable ones: every processor the standard library counts,
// an idle machine, and threads wherever the system starts them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

inline constexpr int kMaxWorkerThreads = 8;

struct ProcessorSet {
    // Bit p % 64 of word p / 64 for processor p; unused by the portable answers.
    std::array<std::uint64_t, 16> members{};
    int count = 1;
};

// The processors this thread may run on, as the user may have narrowed them; at least 1.
ProcessorSet allowed_processors();

// The threads of the whole machine ready to run at this moment, this one included; 1 when
// unknown.
int runnable_threads();

// Whether the processor and the system run AVX2 instructions; false where unknown.
bool processor_has_avx2();

// Under a limit on the address space (ulimit -v), the C library's allocator may reserve 64 MB
// of it for each thread that allocates (its arenas), space that the pictures then lack: all
// threads then share one. Without such a limit, or with another allocator, nothing changes.
// Called before any thread is started.
void share_allocator_under_address_limit();

// A short pause inside a spinning wait, easing the processor's pipeline.
void pause_briefly();

inline constexpr int kSpinsBeforeYielding = 2000;

// Waits until count reaches target. The waits of the quantiser (a line for the one above,
// the caller for its workers) usually last less than a block's time, far less than
// sleeping and being woken would take, so the waiter spins. After a while it lets other
// threads run between looks, in case the one it waits for shares its processor.
inline void wait_for_count(const std::atomic<std::int32_t>& count, std::int32_t target) {
    for (int spin = 0; spin < kSpinsBeforeYielding; ++spin) {
        if (count.load(std::memory_order_acquire) >= target) return;
        pause_briefly();
    }
    while (count.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

// The threads a caller's workers run on. A thread goes on ending for a while after its
// worker is done (on a virtual machine about as long as it took to start, most of it
// waking whoever waits to join it: docs/performance.md), so run_workers returns as soon as
// every worker is done, and the threads are joined later: by the next run_workers with the
// same record, or when the record goes.
struct WorkerThreads;
struct WorkerThreadsDeleter {
    void operator()(WorkerThreads* threads) const;
};
using WorkerThreadsHandle = std::unique_ptr<WorkerThreads, WorkerThreadsDeleter>;

// A record of no threads, or none when memory is short.
WorkerThreadsHandle create_worker_threads();

// Runs body(argument, w) for the workers w = 0..count-1 and returns when all are done.
// Worker 0 runs on the calling thread; the others start on the given processors other
// than the caller's and may then run on any of them. A worker whose thread cannot be
// started is not run, so the body must leave its share to the others. One record serves
// one call at a time.
using WorkerBody = void (*)(void* argument, int worker);
void run_workers(WorkerThreads& threads, int count, const ProcessorSet& processors, WorkerBody body,
                 void* argument);

// One worker's start, as both halves of the machine probes (Linux, portable) run it:
// run_counted runs the body, then counts the worker done; its thread touches nothing of
// the caller's after.
struct WorkerStart {
    WorkerBody body;
    void* argument;
    int worker;
    std::atomic<std::int32_t>* done;
};
void run_counted(const WorkerStart& start);
