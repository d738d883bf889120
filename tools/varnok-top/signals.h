// SPDX-License-Identifier: MIT
// The signals varnok-top answers: SIGINT, SIGTERM and SIGHUP ask it to stop,
// SIGWINCH to redraw, and a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGQUIT) first restores the terminal and then takes its default course.
// The handlers only set flags and wake the main loop through a pipe; the
// loop does the work.
#ifndef VARNOK_TOP_SIGNALS_H
#define VARNOK_TOP_SIGNALS_H

namespace varnok::top {

// Installs the handlers, once per process.
void install_signal_handlers();

// Called in a crash handler before the signal's default action: must be
// async-signal-safe. Nothing (the default) restores nothing.
using CrashRestore = void (*)();
void set_crash_restore(CrashRestore restore);

[[nodiscard]] bool stop_requested();
// Whether the terminal changed size since the last call.
[[nodiscard]] bool take_resize();

// Waits up to timeout_ms (-1: without end) for input on fd (-1: none) or a
// signal. Returns true when fd can be read.
bool wait_for_input(int fd, int timeout_ms);

// Sleeps the given seconds, or less when a stop is requested. Returns false
// when it was.
bool pause_for(double seconds);

} // namespace varnok::top

#endif
