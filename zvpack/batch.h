#pragma once

// Several files of one run converted at once, with the outputs of a run that converts one
// file after another: files are taken in the order of the command line by worker threads,
// each file's packing starts where the files before it leave the noise sequence, and each
// file is committed (its console text finished and its destination written) only after
// every earlier file, on the calling thread. A file that runs out of memory while other files
// are in work is tried again when its turn comes, with no other file in work meanwhile.
#include <cstdint>

#include "zvpack/quantiser.h"

// The steps of one file; file numbers count from 0 in command-line order. prepare and pack
// run on any thread, one file per thread at a time (the calling thread too, for a file whose
// turn comes before a worker took it, and for every retry); commit runs on the calling
// thread, in order; release runs after the commit on a worker (on the calling thread when
// none could be started).
struct BatchSteps {
    void* user;
    // Loads file and prepares it for packing; the noise draws its packing will take (0 for
    // a file that will not be packed). Sets *out_of_memory when memory ran out, and then
    // has shown nothing of that failure yet (see out_of_memory).
    std::uint64_t (*prepare)(void* user, int file, bool* out_of_memory);
    // Packs the prepared file with the worker's context, draws_before draws into the run's
    // noise sequence, on at most threads threads; true when memory ran out, with nothing of
    // that failure shown yet.
    bool (*pack)(void* user, int file, PackingContext* context, std::uint64_t draws_before,
                 int threads);
    // After prepare or pack ran out of memory: with retry, drops what that step left (its
    // console text, its memory; a packing's prepared picture stays) for the step to run
    // again; without, the file fails as it fails alone.
    void (*out_of_memory)(void* user, int file, bool retry);
    // Commits file once every earlier one is committed.
    void (*commit)(void* user, int file);
    // Drops what file kept past its commit, so that what that costs stays off the commits.
    void (*release)(void* user, int file);
    // Called on the calling thread when file's turn comes, before it may still be in work.
    void (*turn_begins)(void* user, int file);
};

struct BatchShape {
    int files = 0;
    int workers = 1;     // threads besides the caller's that load and pack
    int in_flight = 2;   // files taken but not yet committed, at most
    int processors = 1;  // shared out among the pictures packed at once
};

// Runs every file through its steps; the most files that were in work (taken and not yet
// packed) at once, or -1 when memory was short and no file was begun.
int run_batch(const BatchShape& shape, const BatchSteps& steps);
