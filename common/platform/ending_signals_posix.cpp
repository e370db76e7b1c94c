// Ending signals on POSIX systems: SIGXFSZ and SIGPIPE are ignored, so that the write
// fails with EFBIG or EPIPE and the file is reported like any failed write; SIGINT,
// SIGTERM and SIGHUP remove the recorded temporaries and then end the program with the
// signal's usual status.
#include <signal.h>
#include <unistd.h>

#include "common/platform/ending_signals.h"

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temporaries_and_end(int signal_number) {
    remove_recorded_temporaries(unlink);
    // The handler was installed with SA_RESETHAND, so the signal, blocked until the
    // handler returns, then ends the program as if it had never been caught.
    raise(signal_number);
}

void catch_unless_ignored(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction handler {};
    handler.sa_handler = remove_temporaries_and_end;
    handler.sa_flags = SA_RESETHAND;
    sigfillset(&handler.sa_mask);
    sigaction(signal_number, &handler, nullptr);
}

sigset_t interruption_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kInterruptions)
        sigaddset(&set, signal_number);
    return set;
}

}  // namespace

static_assert(sizeof(sigset_t) <= sizeof(InterruptionsHeld::saved));

void prepare_ending_signals() {
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    for (const int signal_number : kInterruptions)
        catch_unless_ignored(signal_number);
}

void leave_interruptions_to_other_threads() {
    const sigset_t held = interruption_set();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

InterruptionsHeld::InterruptionsHeld() : saved{} {
    const sigset_t held = interruption_set();
    pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved));
}

InterruptionsHeld::~InterruptionsHeld() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved), nullptr);
}
