// Ending signals on Windows: Ctrl+C, Ctrl+Break and closing the console window remove the
// recorded temporaries, then end the program at once with the status of an uncaught
// Ctrl+C, STATUS_CONTROL_C_EXIT. Windows runs the handler on a thread of its own, so
// holding interruptions is a lock that the handler takes too: a temporary is created or
// renamed together with its record, never between. A program started with Ctrl+C
// ignored is not called for it.
#include <windows.h>

#include <cstdio>

#include "common/platform/ending_signals.h"

namespace {

// The one lock the whole process shares, as the handler can reach nothing else.
SRWLOCK interruption_lock = SRWLOCK_INIT;

BOOL WINAPI remove_temporaries_and_end(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Kept until the program ends, so that no new temporary appears meanwhile.
            AcquireSRWLockExclusive(&interruption_lock);
            remove_recorded_temporaries(std::remove);
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void prepare_ending_signals() {
    SetConsoleCtrlHandler(remove_temporaries_and_end, TRUE);
}

// The handler runs on a thread of its own and takes the lock that holds interruptions.
void leave_interruptions_to_other_threads() {}

InterruptionsHeld::InterruptionsHeld() : saved{} {
    AcquireSRWLockExclusive(&interruption_lock);
}

InterruptionsHeld::~InterruptionsHeld() {
    ReleaseSRWLockExclusive(&interruption_lock);
}
