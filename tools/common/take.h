// SPDX-License-Identifier: MIT
// Taking a snapshot as the tools do: retried in the next seconds while the
// filesystem is busy, with the cause when it cannot be taken.
#ifndef VARNOK_TOOL_TAKE_H
#define VARNOK_TOOL_TAKE_H

#include <optional>
#include <string>

#include "diagnose.h"
#include "view.h"

namespace varnok::tool {

struct TakeOptions {
    // Retry a failure that may pass (busy, changed while read) in each of
    // the next few seconds; false: one try only.
    bool wait = true;
    // ROOT came from the mount table lookup (see default_root); it only
    // changes the advice when nothing is mounted.
    bool looked_up = false;
    // ROOT is a DemoTree's root: the snapshot is taken with file modes
    // obeyed even by root (see file_modes.h) and shows the tree's top as
    // the hypervisor.
    bool demo = false;
};

// The snapshot, or why there is none.
struct Taken {
    // No nodes when none was taken.
    View view;
    std::optional<Diagnosis> failure; // set exactly when there is no view
    int attempts = 0;                 // calls of the library
    // The error of the last call that failed.
    int error = 0;

    [[nodiscard]] bool taken() const { return !view.nodes.empty(); }
    [[nodiscard]] long stamp() const { return view.stamp; }
};

// The mount point from the mount table, else the library's default.
std::string default_root();

// The seconds from now to a random point, 0.05 to 0.95 s into it, of the
// whole second that lies about `seconds` ahead (at least the next one). The
// filesystem allows one refresh a second, to whoever asks first in it:
// programs that take snapshots at intervals wait this long between them, so
// that no one of several keeps the earliest part of every second.
double seconds_to_next_turn(double seconds);

// How often a snapshot that fails for a cause that may pass (busy, changed
// while read) is tried, a second apart: once and MAX_RETRIES times again.
inline constexpr int MAX_RETRIES = 4;
inline constexpr int MAX_TRIES = MAX_RETRIES + 1;

// Whether a failed try, the attempts-th, is worth another in a next second:
// its cause may pass and it was not the last of MAX_TRIES. A cause that
// lasts (nothing mounted at ROOT, no rights) is said at once.
bool worth_another_try(const Diagnosis &failure, int attempts);

// Takes a snapshot of root, its view of whatever hypervisor's tree it is,
// through the library that reads such a tree. When a try fails and
// options.wait is set and the try is worth another, waits for the next
// second's turn (see above) and tries again, giving up early when a stop
// signal arrives (stop.h). The libraries' calls must not overlap: do not
// call this from two threads at once.
Taken take_snapshot(const std::string &root, const TakeOptions &options);

} // namespace varnok::tool

#endif
