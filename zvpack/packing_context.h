#pragma once

// Everything one picture's packing works in: the job, the workers' caches, the wavefront
// and the threads. Large enough that it would strain small stacks, so it lives on the
// heap; reusing it keeps the worker caches' pages at hand.
#include <array>

#include "zvpack/machine.h"
#include "zvpack/packing_job.h"
#include "zvpack/packing_types.h"
#include "zvpack/wavefront.h"

struct PackingContext {
    PackingJob job;
    std::array<WorkerCache, kMaxWorkers> worker_caches;
    Wavefront wavefront;
    ProcessorSet processors;
    PackingThreads threads;
    WorkerThreadsHandle worker_threads;
};
