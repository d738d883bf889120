// SPDX-License-Identifier: MIT
// An interposing layer for the fault sweeps. The sweep executable defines
// malloc, calloc, realloc and free (not in a sanitized build) and the
// library's system calls itself, so
// every call the shared library makes, and every allocation made in the
// process, passes through here. Between start() and stop() the calls are counted and the
// planned one fails; blocks allocated in that span are tracked until freed.
#ifndef VARNOK_TESTS_ROBUST_SHIM_H
#define VARNOK_TESTS_ROBUST_SHIM_H

#include <time.h>

#include "support/failure_plan.h"

namespace shim {

// The calls this layer interposes: every allocation (alloc), open (openat
// and openat2 counted as one, with the path it names), getdents64, fstat, write, stat,
// read, poll, lstat, fstatfs, and the mount table's opens (table_open, apart
// from the other opens). A plan's nth counts from start().
using seams::Call;
using seams::name;
using seams::Plan;

// What the first failed call was.
struct Fault {
    bool met = false;
    Call call = Call::alloc;
    int error = 0;
    int open_flags = 0;    // for open and openat
    char path[512] = {};   // for open, openat and stat
    char caller[128] = {}; // for allocations: the function that asked
};

// Counts from zero, arms the plan and starts tracking new blocks.
void start(const Plan &plan);
// Ends failures and counting; frees of tracked blocks are still seen.
void stop();

long calls(Call call);
const Fault &fault();

// Whether allocations are interposed: not in a sanitized build, whose
// allocator the sanitizer owns.
inline constexpr bool SWEEPS_ALLOCATIONS = VARNOK_SWEEP_ALLOCATIONS;

// What is allocated and not freed yet, in the unit the build can count:
// blocks allocated between start() and stop() where allocations are
// interposed, else all bytes the sanitizer's allocator holds.
long held();

// Paths whose read-only open or openat failed with EACCES since start():
// the library rightly takes such an entry for no directory, and such an
// update file for one whose stamps come from modification times.
int refused_count();
const char *refused_path(int index);

// Fixes what time() returns; with follow_mtime, the clock reads the given
// file's modification time instead, so that stamps taken from it are current.
void set_clock(time_t now);
void clock_follows_mtime(const char *path);

// Makes the library's opens and status calls of its mount table go to this
// table; is_mount_table tells the table's path, mount_table where it goes.
void set_mount_table(const char *path);
bool is_mount_table(const char *path);
const char *mount_table(const char *path);

} // namespace shim

#endif
