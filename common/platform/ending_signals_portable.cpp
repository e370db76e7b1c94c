// Ending signals where only the C library's signals exist: SIGINT and SIGTERM remove the
// recorded temporaries before the program ends; nothing can be held back, so an
// interruption may fall between creating a temporary and recording it.
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "common/platform/ending_signals.h"

namespace {

extern "C" void remove_temporaries_and_end(int signal_number) {
    remove_recorded_temporaries(std::remove);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void prepare_ending_signals() {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        if (std::signal(signal_number, remove_temporaries_and_end) == SIG_IGN) {
            std::signal(signal_number, SIG_IGN);
        }
    }
}

void leave_interruptions_to_other_threads() {}

InterruptionsHeld::InterruptionsHeld() : saved{} {}
InterruptionsHeld::~InterruptionsHeld() = default;
