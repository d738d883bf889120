// SPDX-License-Identifier: MIT
// Seams for the unit tests. The test binaries link the library's objects
// with -Wl,--wrap for the calls below, so every such call the library makes
// goes through this layer: tests can fail the n-th call with an errno, run a
// hook before a call, fix the clock and point the mount table elsewhere.
// Nothing of this is in the shipped library.
#ifndef VARNOK_TESTS_FAULTS_H
#define VARNOK_TESTS_FAULTS_H

#include <stddef.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "support/failure_plan.h"
#include "support/records.h"

namespace faults {

// The calls this layer wraps: time, poll, getdents64, fstat, calloc,
// realloc, strdup, open (openat and openat2 counted, hooked and failed as one; the
// mount table's opens counted and failed as table_open), read, write, stat,
// lstat, fstatfs and free.
using Call = seams::Call;

// Fails the nth call of kind (1 = the next one) counted from now, setting
// errno to error; a persistent failure fails that call and every later one.
void fail(Call kind, long nth, int error, bool persistent = false);

// Makes the nth write from now report short_count bytes without writing.
void short_write(long nth, long short_count);

// Calls of kind seen since the last reset.
long calls(Call kind);

// The flags of the last open or openat call.
int last_open_flags();

// Makes openat2 refuse with error, as a kernel or emulator without it does
// (ENOSYS) or a filter of system calls may (EPERM); 0 lets it through.
void refuse_openat2(int error);

// Fixes what time() returns.
void set_clock(time_t now);

// Makes the library's opens and status calls of its mount table go to this
// table instead.
void set_mount_table(const std::string &path);

// Whether path is the mount table the library reads, and the path that its
// opens and status calls go to instead.
bool is_mount_table(const char *path);
const char *mount_table(const char *path);

// Runs before every open, openat, getdents64, fstat, read and stat, with the
// path in question: for openat relative to a directory, the directory's path
// joined with the name; for getdents64, fstat and read, the path of the
// descriptor's file.
void set_path_hook(std::function<void(Call, const char *)> hook);

// Records the pointers passed to free, in order, until reset.
void record_frees(bool on);
const std::vector<void *> &freed();

// calloc that no plan or counter sees.
void *unseen_calloc(size_t count, size_t size);

// A zero-filled root record from unseen_calloc, so that it counts as none of
// the library's allocations.
records::Tree unseen_root();

// Clears every failure, counter, hook and setting. A test program that
// links this layer does so after every test, whatever a failing test left
// armed.
void reset();

// Resets on construction and destruction.
struct Scope {
    Scope() { reset(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    ~Scope() { reset(); }
};

} // namespace faults

#endif
