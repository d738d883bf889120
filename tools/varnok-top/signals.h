// SPDX-License-Identifier: MIT
// The signals varnok-top answers. The stop signals (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM) are the tools' own (stop.h): they ask the program to stop, and
// it ends as the signal would once the terminal and the demonstration tree
// are restored and removed. SIGWINCH asks for a redraw. A crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) first restores the terminal and then
// takes its default course.
#ifndef VARNOK_TOP_SIGNALS_H
#define VARNOK_TOP_SIGNALS_H

namespace varnok::top {

// Installs the handlers, once per process, before anything exists that
// must be removed at the end.
void install_signal_handlers();

// Holds the stop signals and SIGWINCH back except while wait_for_input
// waits, so that one that arrives between a check and the wait still ends
// the wait. For the full screen; batch mode leaves them free.
void hold_signals_between_waits();

// Called in a crash handler before the signal's default action: must be
// async-signal-safe. Nothing (the default) restores nothing.
using CrashRestore = void (*)();
void set_crash_restore(CrashRestore restore);

[[nodiscard]] bool stop_requested();
// Whether the terminal changed size since the last call.
[[nodiscard]] bool take_resize();

// Waits up to timeout_ms (-1: without end) for input on fd or a signal.
// Returns true when fd can be read. A terminal that hung up counts as a
// request to stop.
bool wait_for_input(int fd, int timeout_ms);

} // namespace varnok::top

#endif
