// SPDX-License-Identifier: MIT
// The replay of a recording in the live view: playing at the recorded pace
// (times the speed), the steps and jumps the keys asked for, and where the
// replay stands.
#ifndef VARNOK_TOP_REPLAY_CONTROLS_H
#define VARNOK_TOP_REPLAY_CONTROLS_H

#include <optional>
#include <string>

#include "keys.h"
#include "monitor.h"

namespace varnok::top {

// A time typed at the prompt, in local time: "YYYY-MM-DD HH:MM[:SS]", or
// "HH:MM[:SS]" on the day of around. Nothing when it is none of these.
std::optional<long> parse_replay_time(const std::string &text, long around);

// Applies the steps and the jump that state holds and clears them; a
// message says where none could be made.
void apply_replay_keys(ViewState &state, Monitor &monitor);

// Plays on: shows the next entry. False at the end of the recording, where
// the play pauses with a message.
bool play_next(ViewState &state, Monitor &monitor);

// Seconds until the next entry is due at the state's speed: the recorded
// time between the one shown and the next, divided by the speed.
double seconds_to_next_entry(const ViewState &state, const Monitor &monitor);

// "replay 3/120 x2": the position, of how many, and the speed.
std::string replay_status(const ViewState &state, const Monitor &monitor);

} // namespace varnok::top

#endif
