// SPDX-License-Identifier: MIT
// The protocol that makes a snapshot consistent, shared by every object
// that takes one: a refresh request, the first update stamp and its clock
// check, and after each walk the hypervisor type and the second stamp.
#ifndef VARNOK_TREE_REFRESH_GUARD_H
#define VARNOK_TREE_REFRESH_GUARD_H

#include "tree.h"

namespace varnok {

// How many walks one refresh request allows.
inline constexpr int SNAPSHOT_ATTEMPTS = 2;

// What the guard keeps from the request to the end of the last walk.
struct RefreshGuard {
    const char *root = nullptr;
    PathBuffer update;
    PathBuffer type_path;
    char type_before[TEXT_READ_SIZE];
    bool had_type = false; // the type was there before the walks
    long first = 0;        // the first stamp
};

// Requests a refresh of the tree below root and reads the first stamp,
// which must lie within a second of the clock. 0, or the errno of what
// failed: ENAMETOOLONG for an update path that does not fit, the open's or
// the write's error (EIO for a short write), the stamp read's error (EIO
// when the file holds no number), ESTALE for a stamp off the clock.
int request_refresh(RefreshGuard &guard, const char *root);

// After a walk that read the whole tree: reads the hypervisor type into
// text (TEXT_READ_SIZE bytes and the terminator; has_type tells whether it
// could be read) and then the second stamp. True when the walk saw the
// tree of one refresh, the first stamp's.
bool confirm_walk(RefreshGuard &guard, char *text, bool *has_type);

} // namespace varnok

#endif
