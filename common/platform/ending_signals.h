// How the programs meet the signals that would end them while an output is being written:
// a file-size limit and a closed pipe fail the write instead, and an interruption first
// removes the named temporaries of the outputs in progress.
#pragma once

// Called once at program start, before any output is opened. Signals that the caller set
// to be ignored (nohup, a background job) stay ignored.
void prepare_ending_signals();

// Records a named temporary for removal on an interruption, until it is forgotten. The
// text must stay valid and unchanged while it is recorded. False when every slot is taken.
bool remember_temporary(const char* path);
void forget_temporary(const char* path);

// For the platform's handler: removes every recorded temporary with the given call, which
// must be safe inside a signal handler.
void remove_recorded_temporaries(int (*remove_file)(const char*));

// For a thread that never creates an output: interruptions are then met by the threads
// that do, so that holding them there (InterruptionsHeld) keeps them off every temporary.
// A thread's own mask where signals have one; nothing where they have none.
void leave_interruptions_to_other_threads();

// While one lives, the interrupting signals wait, so that a temporary is created or
// renamed together with its record and an interruption never falls between the two.
struct InterruptionsHeld {
    InterruptionsHeld();
    ~InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
    unsigned long long saved[16];  // the thread's signal mask before, as the platform keeps it
};
