// SPDX-License-Identifier: MIT
// Taking the z/VM guests after a snapshot of a z/VM tree, for a recording:
// in a later second, since the filesystem allows one refresh a second.
#ifndef VARNOK_TOOL_TAKE_GUESTS_H
#define VARNOK_TOOL_TAKE_GUESTS_H

#include <string>

#include "snapshot.h"

namespace varnok::tool {

// Whether the snapshot is of a z/VM tree, whose guests get_zvm_info reads.
bool is_zvm_snapshot(const system_record &root);

// The guests, or why there are none.
struct TakenGuests {
    Guests guests;       // empty on failure
    std::string failure; // set exactly when guests is empty
};

// Takes the guests of root in the next second's turn (take.h); a failure
// that may pass (busy, changed while read, stale) is retried, with wait
// set, in the following seconds, as take_snapshot retries, giving up early
// on a stop signal.
TakenGuests take_guests(const std::string &root, bool wait);

} // namespace varnok::tool

#endif
