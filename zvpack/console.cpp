// Console text held until its file's turn, then written as it comes.
#include "zvpack/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

void write_text(std::FILE* stream, const char* text) {
    std::fputs(text, stream);
    std::fflush(stream);
}

// Of text taken back, what was written is not written again.
void write_live(Console& console, std::FILE* stream, const char* text) {
    // With skipped at 5, "abcdefgh" writes only "fgh" and leaves skipped at 0; with skipped at 12,
    // it writes nothing and leaves 4 for the next text.
    const std::size_t length = std::strlen(text);
    const std::size_t skip = std::min(console.skipped, length);
    console.skipped -= skip;
    if (skip < length) write_text(stream, text + skip);
}

void console_write(Console& console, std::FILE* stream, const char* text) {
    const std::lock_guard<std::mutex> lock(console.mutex);
    // Counted in both states, so a mark taken while text is held still fits once the console is
    // live.
    console.length += std::strlen(text);
    if (console.live) {
        write_live(console, stream, text);
    } else if (!console.held.empty() && console.held.back().stream == stream) {
        // Only the last run is extended, which keeps the order between the two streams.
        console.held.back().text += text;
    } else {
        console.held.push_back({stream, text});
    }
}

}  // namespace

void console_print(Console& console, const char* text) {
    console_write(console, stdout, text);
}

void console_printf(Console& console, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The measuring call uses up arguments, so the formatting call needs its own copy.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    console_write(console, stdout, text.c_str());
}

void console_error(Console& console, const char* text) {
    console_write(console, stderr, text);
}

void make_console_live(Console& console) {
    const std::lock_guard<std::mutex> lock(console.mutex);
    // The lock stays held throughout, so new text cannot overtake the held text.
    for (const ConsoleText& part : console.held)
        write_text(part.stream, part.text.c_str());
    console.held.clear();
    console.live = true;
}

std::size_t console_mark(Console& console) {
    const std::lock_guard<std::mutex> lock(console.mutex);
    return console.length;
}

void console_take_back(Console& console, std::size_t mark) {
    const std::lock_guard<std::mutex> lock(console.mutex);
    // Holding "abc" and then "de", a mark of 2 drops "de" and "c", leaving "ab".
    while (console.length > mark && !console.held.empty()) {
        std::string& text = console.held.back().text;
        const std::size_t dropped = std::min(text.size(), console.length - mark);
        text.resize(text.size() - dropped);
        console.length -= dropped;
        if (text.empty()) console.held.pop_back();
    }
    // What the loop could not drop was already written. The mark must not exceed length, as this
    // unsigned difference would wrap.
    console.skipped += console.length - mark;
    console.length = mark;
}
