// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "signals.h"

namespace varnok::top {

namespace {

// How long ncurses waits after an escape for the rest of a key's sequence:
// short, so that Escape alone answers at once.
inline constexpr int ESCAPE_DELAY_MS = 25;

// What a crash handler restores, prepared while nothing has gone wrong:
// the terminal's modes from before and the terminal's sequences that leave
// the full screen, show the cursor and reset attributes.
struct termios saved_modes;
bool modes_saved = false;
char reset_sequence[256];
size_t reset_length = 0;

// The terminal's string for a capability, or nullptr when it has none.
const char *string_capability(const char *name) {
    // tigetstr takes a char *: the names are not written to.
    const char *value = tigetstr(const_cast<char *>(name));
    // Nothing, or -1 for a capability that is no string.
    if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) {
        return nullptr;
    }
    return value;
}

void append_capability(const char *name) {
    const char *value = string_capability(name);
    if (value == nullptr) {
        return;
    }
    const size_t length = std::strlen(value);
    if (reset_length + length < sizeof reset_sequence) {
        // Bytes with their length, not a string: no terminator needed.
        std::copy_n(value, length, reset_sequence + reset_length);
        reset_length += length;
    }
}

// Whether the terminal can move the cursor to a place on the screen, which
// a full screen needs (a "dumb" terminal cannot).
bool can_address_cursor() {
    return string_capability("cup") != nullptr;
}

void restore_after_crash() {
    if (reset_length > 0) {
        (void)!write(STDOUT_FILENO, reset_sequence, reset_length);
    }
    if (modes_saved) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
}

} // namespace

Terminal::Terminal() {
    modes_saved = tcgetattr(STDIN_FILENO, &saved_modes) == 0;
    if (!modes_saved || isatty(STDOUT_FILENO) == 0) {
        throw std::runtime_error("standard input and output must be a terminal (or use -b)");
    }
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        throw std::runtime_error("cannot drive this terminal (or use -b)");
    }
    if (!can_address_cursor()) {
        // Nothing was drawn yet: ending at once leaves the terminal as it was.
        (void)endwin();
        delscreen(screen_);
        screen_ = nullptr;
        const char *name = std::getenv("TERM");
        throw std::runtime_error(std::string("this terminal (TERM=") + (name ? name : "") +
                                 ") cannot move the cursor, so no full screen can be drawn; "
                                 "use -b for plain text blocks");
    }
    reset_length = 0;
    append_capability("sgr0");
    append_capability("cnorm");
    append_capability("rmcup");
    set_crash_restore(restore_after_crash);
    (void)set_escdelay(ESCAPE_DELAY_MS);
    (void)cbreak();
    (void)noecho();
    (void)nonl();
    (void)keypad(stdscr, TRUE);
    (void)nodelay(stdscr, TRUE);
    (void)curs_set(0);
}

Terminal::~Terminal() {
    set_crash_restore(nullptr);
    (void)endwin();
    delscreen(screen_);
    if (modes_saved) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
}

void Terminal::resize() {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        (void)resizeterm(size.ws_row, size.ws_col);
    }
    (void)clearok(curscr, TRUE);
}

int Terminal::read_key() {
    return getch();
}

} // namespace varnok::top
