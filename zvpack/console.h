#pragma once

// A file's console text in a run that converts several files at once. Each file's text
// reaches the console when the file's turn comes, in the order of the command line, so the
// console shows what a run of one file after another shows: until then it is held, and from
// then on it is written as it comes (the progress of the file whose turn it is runs live).
// Text of a step that is to run again can be taken back: held text is dropped, and text
// already written is not written again when the step gives it once more.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct ConsoleText {
    std::FILE* stream;
    std::string text;
};

struct Console {
    std::mutex mutex;
    bool live = true;
    std::vector<ConsoleText> held;  // in order, each stream's text in runs
    std::size_t length = 0;         // of all the text given, held or written
    std::size_t skipped = 0;        // of the text to come, already written
};

// The text on standard output or standard error, flushed at once while the console is live.
void console_print(Console& console, const char* text);
void console_printf(Console& console, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void console_error(Console& console, const char* text);

// From now on the console's text is written as it comes, after what it held.
void make_console_live(Console& console);

// The point reached in the console's text, and the text since such a point taken back: the
// text given after that is what the console shows from there, the same text as what was
// taken back as far as that was already written.
std::size_t console_mark(Console& console);
void console_take_back(Console& console, std::size_t mark);
