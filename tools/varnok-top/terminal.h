// SPDX-License-Identifier: MIT
// The terminal's life cycle under ncurses: taken over at construction,
// given back as it was at destruction, and restored by the crash handlers
// too.
#ifndef VARNOK_TOP_TERMINAL_H
#define VARNOK_TOP_TERMINAL_H

#include <curses.h>

namespace varnok::top {

class Terminal {
  public:
    // Starts ncurses on standard input and output. Throws
    // std::runtime_error when they are no terminal ncurses can drive.
    Terminal();
    // Ends ncurses: the terminal modes, the cursor and the screen are as
    // before.
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Takes the terminal's new size after SIGWINCH; the next refresh
    // repaints the whole screen.
    void resize();

    // The next key that was typed, or ERR when there is none.
    int read_key();

  private:
    SCREEN *screen_ = nullptr;
};

} // namespace varnok::top

#endif
