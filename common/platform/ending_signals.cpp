// The record of the named temporaries that an interruption removes, shared by every
// platform's handler.
#include <atomic>

#include "common/platform/ending_signals.h"

namespace {

// A signal handler can reach only what the whole process shares, so the record lives
// here; the pointers are lock-free, which makes them safe to read in a handler.
constexpr int kTemporarySlots = 8;
std::atomic<const char*> recorded_temporaries[kTemporarySlots];

static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

bool remember_temporary(const char* path) {
    for (auto& slot : recorded_temporaries) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return true;
    }
    return false;
}

void forget_temporary(const char* path) {
    for (auto& slot : recorded_temporaries) {
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

void remove_recorded_temporaries(int (*remove_file)(const char*)) {
    for (auto& slot : recorded_temporaries) {
        const char* path = slot.load();
        if (path != nullptr) remove_file(path);
    }
}
