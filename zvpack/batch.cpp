// The worker threads of a batch, the order in which files start packing and are committed,
// the window of files in flight, the files tried again alone after running out of memory,
// and the release of committed files by the workers.
#include "zvpack/batch.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform/ending_signals.h"

namespace {

struct FileState {
    std::uint64_t draws = 0;
    std::uint64_t draws_before = 0;
    bool draws_known = false;
    bool packed = false;
    // Whether another file was in work when this one's attempt began, and the files begun
    // by then: another file was in work during the attempt when either shows it.
    bool began_with_others = false;
    int starts_at_begin = 0;
    bool set_aside = false;  // ran out of memory beside other files, for a retry at its turn
    bool retried = false;
};

struct BatchState {
    BatchState(const BatchShape& batch_shape, const BatchSteps& batch_steps)
        : shape(batch_shape), steps(batch_steps) {}
    const BatchShape& shape;
    const BatchSteps& steps;
    std::unique_ptr<FileState[]> files;
    // Each waiter has its own condition, woken only when it may go on: with one for all,
    // every file's steps would wake every thread.
    std::mutex mutex;
    std::condition_variable window_open;  // workers waiting for a file or a release
    std::condition_variable start_known;  // workers waiting for their start in the sequence
    std::condition_variable turn_packed;  // the caller waiting for the file whose turn it is
    int waiting_for_start = 0;
    int turn_awaited = -1;
    int next_file = 0;
    int committed = 0;
    int released = 0;
    int draws_counted = 0;  // files from the first whose draws are all known
    std::uint64_t draws_so_far = 0;
    int in_work = 0;
    int most_in_work = 0;
    int starts = 0;
    int set_aside = 0;  // files set aside and not yet tried again: no file starts meanwhile
    int retrying = -1;  // the file tried again alone, while it is
};

void start_work(BatchState& batch, int file) {
    ++batch.in_work;
    ++batch.starts;
    batch.most_in_work = std::max(batch.most_in_work, batch.in_work);
    batch.files[file].began_with_others = batch.in_work > 1;
    batch.files[file].starts_at_begin = batch.starts;
}

bool file_may_start(const BatchState& batch) {
    return batch.next_file < batch.shape.files &&
           batch.next_file < batch.committed + batch.shape.in_flight && batch.set_aside == 0;
}

// A worker's next task: a committed file to release, or a file to convert once the window
// has room for it; neither once every file is committed and released.
struct WorkerTask {
    int release = -1;
    int file = -1;
};

WorkerTask next_task(BatchState& batch) {
    std::unique_lock<std::mutex> lock(batch.mutex);
    batch.window_open.wait(lock, [&] {
        return batch.released < batch.committed || batch.committed == batch.shape.files ||
               file_may_start(batch);
    });
    if (batch.released < batch.committed) return {batch.released++, -1};
    if (!file_may_start(batch)) return {};
    start_work(batch, batch.next_file);
    return {-1, batch.next_file++};
}

// A file's draws are known; every file whose earlier files' draws are all known then knows
// where it starts in the sequence.
void count_draws(BatchState& batch, int file, std::uint64_t draws) {
    const std::lock_guard<std::mutex> lock(batch.mutex);
    batch.files[file].draws = draws;
    batch.files[file].draws_known = true;
    while (batch.draws_counted < batch.shape.files &&
           batch.files[batch.draws_counted].draws_known) {
        FileState& counted = batch.files[batch.draws_counted++];
        counted.draws_before = batch.draws_so_far;
        batch.draws_so_far += counted.draws;
    }
    if (batch.waiting_for_start > 0) batch.start_known.notify_all();
}

// A file waits for its start in the sequence, and while another is tried again alone.
std::uint64_t wait_for_start(BatchState& batch, int file) {
    std::unique_lock<std::mutex> lock(batch.mutex);
    ++batch.waiting_for_start;
    if (batch.retrying >= 0) batch.turn_packed.notify_one();
    batch.start_known.wait(lock, [&] {
        return batch.draws_counted > file && (batch.retrying < 0 || batch.retrying == file);
    });
    --batch.waiting_for_start;
    return batch.files[file].draws_before;
}

// The processors left to a picture besides the others in work.
int threads_for_picture(BatchState& batch) {
    const std::lock_guard<std::mutex> lock(batch.mutex);
    return std::max(batch.shape.processors - (batch.in_work - 1), 1);
}

// The caller waits for the file whose turn it is, and before a retry for the files in work
// to wait for their start.
void notify_caller(BatchState& batch, int file) {
    if (batch.turn_awaited == file || batch.retrying >= 0) batch.turn_packed.notify_one();
}

// A step that ran out of memory while another file was in work is set aside, to be tried
// again when its turn comes; otherwise, and on the retry, the file fails as it fails alone.
bool set_aside_for_retry(BatchState& batch, int file) {
    bool retry = false;
    {
        const std::lock_guard<std::mutex> lock(batch.mutex);
        const FileState& state = batch.files[file];
        retry =
            !state.retried && (state.began_with_others || batch.starts != state.starts_at_begin);
        if (retry) ++batch.set_aside;
    }
    batch.steps.out_of_memory(batch.steps.user, file, retry);
    if (!retry) return false;
    const std::lock_guard<std::mutex> lock(batch.mutex);
    --batch.in_work;
    batch.files[file].set_aside = true;
    notify_caller(batch, file);
    return true;
}

// A file's draws are counted once: a retry of its packing keeps its prepared picture.
void work_on(BatchState& batch, int file, PackingContext* context) {
    const BatchSteps& steps = batch.steps;
    if (!batch.files[file].draws_known) {
        bool out_of_memory = false;
        const std::uint64_t draws = steps.prepare(steps.user, file, &out_of_memory);
        if (out_of_memory && set_aside_for_retry(batch, file)) return;
        count_draws(batch, file, draws);
    }
    const std::uint64_t draws_before = wait_for_start(batch, file);
    if (steps.pack(steps.user, file, context, draws_before, threads_for_picture(batch)) &&
        set_aside_for_retry(batch, file)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(batch.mutex);
    --batch.in_work;
    batch.files[file].packed = true;
    notify_caller(batch, file);
}

void work(BatchState* batch) {
    leave_interruptions_to_other_threads();
    const PackingContextHandle context = create_packing_context();
    for (WorkerTask task = next_task(*batch); task.release >= 0 || task.file >= 0;
         task = next_task(*batch)) {
        if (task.release >= 0) batch->steps.release(batch->steps.user, task.release);
        if (task.file >= 0) work_on(*batch, task.file, context.get());
    }
}

// std::thread reports a thread it cannot start only by throwing; the caller then does the
// work of the threads that did not start.
std::vector<std::thread> start_workers(BatchState& batch) {
    std::vector<std::thread> workers;
    try {
        workers.reserve(static_cast<std::size_t>(batch.shape.workers));
        for (int i = 0; i < batch.shape.workers; ++i)
            workers.emplace_back(work, &batch);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return workers;
}

// The calling thread converts the file whose turn it is itself when no worker has taken it
// yet, rather than wait for one (and, with no worker threads, every file).
bool take_own_file(BatchState& batch, int file) {
    const std::lock_guard<std::mutex> lock(batch.mutex);
    if (batch.next_file != file) return false;
    start_work(batch, file);
    batch.next_file = file + 1;
    return true;
}

// A commit gives a worker a file to release and, while files are left, room for the next:
// one worker is woken for each. The last lets them all go once they are done.
void count_commit(BatchState& batch) {
    const std::lock_guard<std::mutex> lock(batch.mutex);
    ++batch.committed;
    if (batch.committed == batch.shape.files) {
        batch.window_open.notify_all();
        return;
    }
    batch.window_open.notify_one();
    if (batch.next_file < batch.shape.files) batch.window_open.notify_one();
}

void work_on_own(BatchState& batch, int file, PackingContextHandle& own_context) {
    if (own_context == nullptr) own_context = create_packing_context();
    work_on(batch, file, own_context.get());
}

// A file set aside is tried again on the calling thread once every other file in work waits
// for its start in the sequence (holding its prepared picture), and they wait on until it is
// packed; no file starts until every file set aside has been tried again.
void retry_alone(BatchState& batch, int file, PackingContextHandle& own_context) {
    {
        std::unique_lock<std::mutex> lock(batch.mutex);
        batch.retrying = file;
        batch.turn_packed.wait(lock, [&] { return batch.in_work == batch.waiting_for_start; });
        batch.files[file].set_aside = false;
        batch.files[file].retried = true;
        start_work(batch, file);
    }
    work_on_own(batch, file, own_context);
    const std::lock_guard<std::mutex> lock(batch.mutex);
    batch.retrying = -1;
    if (--batch.set_aside == 0) batch.window_open.notify_all();
    batch.start_known.notify_all();
}

void commit_in_order(BatchState& batch) {
    PackingContextHandle own_context;
    for (int file = 0; file < batch.shape.files; ++file) {
        batch.steps.turn_begins(batch.steps.user, file);
        if (take_own_file(batch, file)) work_on_own(batch, file, own_context);
        bool set_aside = false;
        {
            std::unique_lock<std::mutex> lock(batch.mutex);
            batch.turn_awaited = file;
            batch.turn_packed.wait(
                lock, [&] { return batch.files[file].packed || batch.files[file].set_aside; });
            set_aside = batch.files[file].set_aside;
        }
        if (set_aside) retry_alone(batch, file, own_context);
        batch.steps.commit(batch.steps.user, file);
        count_commit(batch);
    }
}

}  // namespace

int run_batch(const BatchShape& shape, const BatchSteps& steps) {
    BatchState batch{shape, steps};
    batch.files.reset(new (std::nothrow) FileState[static_cast<std::size_t>(shape.files)]);
    if (batch.files == nullptr) return -1;
    std::vector<std::thread> workers = start_workers(batch);
    commit_in_order(batch);
    for (std::thread& worker : workers)
        worker.join();
    // Without workers the caller releases what is left.
    for (; batch.released < shape.files; ++batch.released)
        steps.release(steps.user, batch.released);
    return batch.most_in_work;
}
