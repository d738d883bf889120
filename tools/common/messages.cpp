// SPDX-License-Identifier: MIT
#include "messages.h"

#include <cstdio>

namespace varnok::tool {

namespace {

// Joins a program's name and a message into lines of limited width and prints them.
// wrapped_message() builds the whole text, and say() writes it with a single call.
inline constexpr std::string_view INDENT = "  ";

} // namespace

std::string wrapped_message(std::string_view program, std::string_view message, size_t width) {
    std::string text(program);
    text += ':';
    size_t line_start = 0;
    bool first_word = true;
    size_t at = 0;
    while (at < message.size()) {
        const size_t end = std::min(message.find(' ', at), message.size());
        const std::string_view word = message.substr(at, end - at);
        at = end + 1;
        // Runs of spaces give empty words, so they shrink to one space.
        if (word.empty()) {
            continue;
        }
        // The 1 is the space before the word. At width 80, a line of 74 bytes takes a word of 5
        // (74 + 1 + 5 = 80), but one of 6 wraps.
        const bool fits = text.size() - line_start + 1 + word.size() <= width;
        // The first word stays beside the program's name, however long it is.
        if (!fits && !first_word) {
            text += '\n';
            line_start = text.size();
            text += INDENT;
        } else {
            text += ' ';
        }
        text += word;
        first_word = false;
    }
    return text;
}

void say(std::string_view program, std::string_view message) {
    (void)std::fprintf(stderr, "%s\n", wrapped_message(program, message).c_str());
}

} // namespace varnok::tool
