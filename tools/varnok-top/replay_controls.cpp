// SPDX-License-Identifier: MIT
#include "replay_controls.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cells.h"

namespace varnok::top {

// Breaks around down into local date and time first; a format without a date then takes the day
// from there.
std::optional<long> parse_replay_time(const std::string &text, long around) {
    const auto around_time = static_cast<time_t>(around);
    struct tm fields {};
    (void)localtime_r(&around_time, &fields);
    const char *formats[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%H:%M:%S", "%H:%M"};
    for (const char *format : formats) {
        // Starts from a fresh copy for each format, since a strptime that fails halfway may
        // already have changed some fields.
        struct tm parsed = fields;
        // Without this, "12:30" would keep the seconds of around; a format with %S overwrites the
        // 0.
        parsed.tm_sec = 0;
        const char *end = strptime(text.c_str(), format, &parsed);
        // The whole text must be used up: "%H:%M" on "12:30x" stops at the x and does not count.
        if (end != nullptr && *end == '\0') {
            // Lets mktime work out whether daylight saving time applies on the typed date. The
            // flag copied from around could be wrong there and shift the result by an hour.
            parsed.tm_isdst = -1;
            const time_t time = mktime(&parsed);
            if (time != static_cast<time_t>(-1)) {
                return static_cast<long>(time);
            }
        }
    }
    return std::nullopt;
}

// Steps go before the jump, so a time typed without a date is read on the day of the entry the
// steps led to.
void apply_replay_keys(ViewState &state, Monitor &monitor) {
    if (state.replay_steps != 0) {
        const long wanted = static_cast<long>(monitor.position()) + state.replay_steps;
        const long last = static_cast<long>(monitor.length()) - 1;
        // At entry 2 with -5 steps, wanted is -3 and target 0; as they differ, the message tells
        // that the start was reached.
        const long target = std::clamp(wanted, 0L, last);
        state.replay_steps = 0;
        if (target != wanted) {
            state.message = target == 0 ? "at the first snapshot" : "at the last snapshot";
        }
        (void)monitor.show(target);
    }
    if (state.replay_jump) {
        const std::optional<long> time =
            parse_replay_time(*state.replay_jump, monitor.time_of(monitor.position()));
        if (time) {
            (void)monitor.show(static_cast<long>(monitor.index_at(*time)));
        } else {
            state.message =
                "not a time (HH:MM[:SS] or YYYY-MM-DD HH:MM:SS): " + printable(*state.replay_jump);
        }
        state.replay_jump.reset();
    }
}

bool play_next(ViewState &state, Monitor &monitor) {
    // show() refuses an index past the last entry and leaves the position alone, so false here
    // means the end.
    if (!monitor.show(static_cast<long>(monitor.position()) + 1)) {
        state.paused = true;
        state.message = "end of the recording";
        return false;
    }
    return true;
}

double seconds_to_next_entry(const ViewState &state, const Monitor &monitor) {
    const size_t next = monitor.position() + 1;
    if (next >= monitor.length()) {
        return 0;
    }
    const long gap = monitor.time_of(next) - monitor.time_of(monitor.position());
    // Entries with the same or an earlier time are due at once. A gap of 60 seconds at speed 4
    // gives 15.
    return gap > 0 ? static_cast<double>(gap) / state.speed : 0;
}

// Positions count from 0 inside and from 1 on the screen; %g drops trailing zeros, giving "x2" or
// "x0.5".
std::string replay_status(const ViewState &state, const Monitor &monitor) {
    char speed[32];
    (void)std::snprintf(speed, sizeof speed, "x%g", state.speed);
    return "replay " + std::to_string(monitor.position() + 1) + "/" +
           std::to_string(monitor.length()) + " " + speed;
}

} // namespace varnok::top
