// SPDX-License-Identifier: MIT
// Stopping a tool cleanly: the signals that ask a program to end set a flag
// instead of killing it, so that it can remove what it made (such as the
// demonstration tree) and then end as the signal would have ended it.
#ifndef VARNOK_TOOL_STOP_H
#define VARNOK_TOOL_STOP_H

namespace varnok::tool {

// Catches SIGHUP, SIGINT, SIGQUIT and SIGTERM: each records the signal and
// interrupts a pause. Ignores SIGPIPE, so that a write to a reader that went
// away fails with EPIPE instead. Install this before creating anything that
// must be removed at the end.
void install_stop_handlers();

// Whether a stop signal has arrived.
bool stop_requested();

// Ends the program as the recorded stop signal would have: restores the
// signal's default action and raises it. Returns only when no signal was
// recorded. Call it after the clean-up.
void end_by_stop_signal();

// Waits the given seconds, or until a stop signal arrives. Returns false
// when a stop was requested (before or during the wait).
bool pause_unless_stopped(double seconds);

} // namespace varnok::tool

#endif
