// SPDX-License-Identifier: MIT
#include "faults.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <optional>

#include <gtest/gtest.h>

#include "tree/mount_table.h"

namespace faults {
namespace {

// Stands between the program's wrapped C library calls and the real functions, steered by one
// shared state. A wrap typically runs the path hook if it has a path, counts the call, checks the
// plan for that kind, and then either fails with the planned errno or passes the call on. Tests
// arm the state through the public functions, and a listener clears it after each test. While busy
// is set, the layer is doing its own work, and wrapped calls are not counted, failed, hooked or
// recorded.
struct State {
    std::array<long, seams::CALL_KINDS> counts{};
    // One slot for each kind, so a second plan for the same kind replaces the first.
    std::array<seams::Plan, seams::CALL_KINDS> plans{};
    // A position on the same scale as the write counter; 0 means that no short write is armed.
    long short_write_nth = 0;
    long short_write_count = 0;
    std::optional<time_t> clock;
    std::string mount_table;
    std::function<void(Call, const char *)> path_hook;
    bool recording_frees = false;
    std::vector<void *> frees;
    int last_open_flags = 0;
    int openat2_refusal = 0; // the errno of a kernel that refuses openat2
    // Guards against re-entry from the layer itself. Volatile: the compiler
    // takes allocation calls for ones that never read it.
    volatile bool busy = false;
};

// Built on first use, so a wrapped call made during static initialization already finds a complete
// state.
State &state() {
    static State instance;
    return instance;
}

// Counts the call and tells whether it is to fail; errno is set if so.
bool should_fail(Call kind) {
    State &s = state();
    if (s.busy) {
        return false;
    }
    const auto index = static_cast<size_t>(kind);
    // Counted before the plan is checked, so the first call is number 1, and a call that is made
    // to fail counts too.
    const long count = ++s.counts[index];
    // Counts are relative to when the plan was made.
    if (s.plans[index].fails(kind, count)) {
        errno = s.plans[index].error;
        return true;
    }
    return false;
}

void run_hook(Call kind, const char *path) {
    State &s = state();
    if (s.path_hook && !s.busy) {
        // Keeps wrapped calls made by the hook itself from being counted or from running the hook
        // again without end.
        s.busy = true;
        s.path_hook(kind, path);
        s.busy = false;
    }
}

// The hook for a call relative to a directory descriptor: the directory's
// path, as the process's descriptor table names it, joined with the name.
void run_hook_at(Call kind, int dir_fd, const char *name) {
    State &s = state();
    if (!s.path_hook || s.busy) {
        return;
    }
    // Handed on before busy is raised, since run_hook does nothing while it is set.
    if (dir_fd == AT_FDCWD || name[0] == '/') {
        run_hook(kind, name);
        return;
    }
    // An empty name stands for the directory itself.
    s.busy = true;
    // Room for a directory path of PATH_MAX bytes, a slash, a name of NAME_MAX bytes and the final
    // null.
    char path[PATH_MAX + NAME_MAX + 2] = {};
    seams::path_at(dir_fd, name, path, sizeof path);
    s.path_hook(kind, path);
    s.busy = false;
}

} // namespace

void fail(Call kind, long nth, int error, bool persistent) {
    State &s = state();
    const auto index = static_cast<size_t>(kind);
    // Turns the relative nth into a position on the running counter: after 3 calls, an nth of 2 is
    // stored as 5, so the fifth call fails.
    s.plans[index] = seams::Plan{kind, s.counts[index] + nth, error, persistent};
}

void short_write(long nth, long short_count) {
    State &s = state();
    s.short_write_nth = s.counts[static_cast<size_t>(Call::write)] + nth;
    s.short_write_count = short_count;
}

int last_open_flags() {
    return state().last_open_flags;
}

void refuse_openat2(int error) {
    state().openat2_refusal = error;
}

long calls(Call kind) {
    return state().counts[static_cast<size_t>(kind)];
}

void set_clock(time_t now) {
    state().clock = now;
}

void set_mount_table(const std::string &path) {
    State &s = state();
    s.busy = true;
    s.mount_table = path;
    s.busy = false;
}

void set_path_hook(std::function<void(Call, const char *)> hook) {
    State &s = state();
    s.busy = true;
    s.path_hook = std::move(hook);
    s.busy = false;
}

void record_frees(bool on) {
    State &s = state();
    s.busy = true;
    s.frees.clear();
    s.frees.reserve(1024);
    s.busy = false;
    // Recording starts only once the list is cleared and has its space. Turning it off clears the
    // list as well, so freed() has to be read before that.
    s.recording_frees = on;
}

// This is the live list, not a copy: later frees add to it, and reset empties it.
const std::vector<void *> &freed() {
    return state().frees;
}

void *unseen_calloc(size_t count, size_t size) {
    State &s = state();
    // The earlier value is put back rather than false, so that a hook, which runs with busy set,
    // can call this and stay unseen.
    const bool busy = s.busy;
    s.busy = true;
    void *block = calloc(count, size);
    s.busy = busy;
    return block;
}

records::Tree unseen_root() {
    return records::Tree(static_cast<system_record *>(unseen_calloc(1, sizeof(system_record))));
}

void reset() {
    State &s = state();
    // Dropping the hook and the lists may free memory, which must not show up in the state being
    // cleared.
    s.busy = true;
    s.counts = {};
    s.plans = {};
    s.short_write_nth = 0;
    s.short_write_count = 0;
    s.last_open_flags = 0;
    s.openat2_refusal = 0;
    s.clock.reset();
    s.mount_table.clear();
    s.path_hook = nullptr;
    s.recording_frees = false;
    s.frees.clear();
    s.frees.shrink_to_fit();
    s.busy = false;
}

namespace {

// Leaves no seam armed between tests. Registered as the program starts:
// this file is always part of a program that links the layer, since the
// library's wrapped calls land here.
class ResetAfterEachTest : public ::testing::EmptyTestEventListener {
    // This event comes after the fixture's TearDown, so teardown code still runs with the test's
    // plans and hooks in place.
    void OnTestEnd(const ::testing::TestInfo &) override { reset(); }
};

// The initializer runs for its side effect; googletest takes ownership of the appended listener.
[[maybe_unused]] const bool reset_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEachTest);
    return true;
}();

} // namespace

bool is_mount_table(const char *path) {
    // Compares the text alone, so another spelling of the same file counts as an ordinary path.
    return strcmp(path, varnok::MOUNT_TABLE) == 0;
}

const char *mount_table(const char *path) {
    const std::string &table = state().mount_table;
    // The substitute points into the shared state and lasts only until the table is set again or
    // reset.
    return is_mount_table(path) && !table.empty() ? table.c_str() : path;
}

} // namespace faults

using faults::Call;
using faults::should_fail;

extern "C" {

time_t __real_time(time_t *out);
int __real_poll(struct pollfd *fds, nfds_t count, int timeout);
ssize_t __real_getdents64(int fd, void *buffer, size_t size);
int __real_fstat(int fd, struct stat *status);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
char *__real_strdup(const char *text);
int __real_open(const char *path, int flags, ...);
int __real_openat(int dir_fd, const char *path, int flags, ...);
ssize_t __real_read(int fd, void *data, size_t size);
ssize_t __real_write(int fd, const void *data, size_t size);
int __real_stat(const char *path, struct stat *status);
int __real_lstat(const char *path, struct stat *status);
int __real_fstatfs(int fd, struct statfs *status);
void __real_free(void *pointer);
long __real_syscall(long number, ...);

time_t __wrap_time(time_t *out) {
    (void)should_fail(Call::time);
    const auto &clock = faults::state().clock;
    // The count is taken either way, but a plan for time does not stop it from returning a value.
    if (!clock) {
        return __real_time(out);
    }
    if (out != nullptr) {
        *out = *clock;
    }
    return *clock;
}

int __wrap_poll(struct pollfd *fds, nfds_t count, int timeout) {
    if (should_fail(Call::poll)) {
        return -1;
    }
    return __real_poll(fds, count, timeout);
}

ssize_t __wrap_getdents64(int fd, void *buffer, size_t size) {
    // The empty name makes the hook see the descriptor's own path. The hook runs before the count,
    // so one that calls fail with an nth of 1 for this kind fails this very call.
    faults::run_hook_at(Call::getdents64, fd, "");
    if (should_fail(Call::getdents64)) {
        return -1;
    }
    return __real_getdents64(fd, buffer, size);
}

int __wrap_fstat(int fd, struct stat *status) {
    faults::run_hook_at(Call::fstat, fd, "");
    if (should_fail(Call::fstat)) {
        return -1;
    }
    return __real_fstat(fd, status);
}

void *__wrap_calloc(size_t count, size_t size) {
    if (should_fail(Call::calloc)) {
        return nullptr;
    }
    return __real_calloc(count, size);
}

void *__wrap_realloc(void *pointer, size_t size) {
    if (should_fail(Call::realloc)) {
        // The old block is left untouched, as with a real failed realloc, so the caller still owns
        // it.
        return nullptr;
    }
    return __real_realloc(pointer, size);
}

char *__wrap_strdup(const char *text) {
    if (should_fail(Call::strdup)) {
        return nullptr;
    }
    return __real_strdup(text);
}

int __wrap_open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = seams::open_mode(flags, args);
    va_end(args);
    // The hook gets the path as the caller gave it, not the substitute table.
    faults::run_hook(Call::open, path);
    faults::state().last_open_flags = flags;
    if (faults::is_mount_table(path)) {
        // Opens of the mount table have their own counter, so they do not shift the numbering of
        // the other opens.
        if (should_fail(Call::table_open)) {
            return -1;
        }
        return __real_open(faults::mount_table(path), flags, mode);
    }
    if (should_fail(Call::open)) {
        return -1;
    }
    return __real_open(path, flags, mode);
}

// Counted, hooked and failed as an open: the hook sees the path that the
// call names, the directory's path joined with a relative name.
int __wrap_openat(int dir_fd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = seams::open_mode(flags, args);
    va_end(args);
    faults::run_hook_at(Call::open, dir_fd, path);
    faults::state().last_open_flags = flags;
    if (should_fail(Call::open)) {
        return -1;
    }
    return __real_openat(dir_fd, path, flags, mode);
}

// openat2 counted, hooked and failed as an open, or refused as a kernel
// without it or a filter of system calls refuses it; any other call passes through with its
// arguments.
long __wrap_syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    const seams::SyscallArguments arguments = seams::take_arguments(args);
    va_end(args);
    if (number != SYS_openat2) {
        // All six values go on, whatever the call takes, because its real number of arguments is
        // not known here.
        return __real_syscall(number, arguments.values[0], arguments.values[1], arguments.values[2],
                              arguments.values[3], arguments.values[4], arguments.values[5]);
    }
    const auto dir_fd = static_cast<int>(arguments.values[0]);
    const auto *path = reinterpret_cast<const char *>(arguments.values[1]);
    const auto *how = reinterpret_cast<const open_how *>(arguments.values[2]);
    faults::run_hook_at(Call::open, dir_fd, path);
    faults::state().last_open_flags = static_cast<int>(how->flags);
    if (should_fail(Call::open)) {
        return -1;
    }
    // A refused attempt has already been counted as an open: a caller that then falls back to one
    // openat shows two opens, and last_open_flags holds those of the second. A planned failure
    // takes precedence over the refusal.
    if (faults::state().openat2_refusal != 0) {
        errno = faults::state().openat2_refusal;
        return -1;
    }
    return __real_syscall(number, dir_fd, path, how, arguments.values[3]);
}

ssize_t __wrap_read(int fd, void *data, size_t size) {
    faults::run_hook_at(Call::read, fd, "");
    if (should_fail(Call::read)) {
        return -1;
    }
    return __real_read(fd, data, size);
}

ssize_t __wrap_write(int fd, const void *data, size_t size) {
    if (should_fail(Call::write)) {
        return -1;
    }
    auto &s = faults::state();
    // should_fail has just advanced the counter, so equality means this call. After a reset,
    // short_write(2, 3) lets the first write through and makes the second return 3 with nothing
    // written.
    if (s.short_write_nth != 0 && s.counts[static_cast<size_t>(Call::write)] == s.short_write_nth) {
        return s.short_write_count;
    }
    return __real_write(fd, data, size);
}

int __wrap_stat(const char *path, struct stat *status) {
    faults::run_hook(Call::stat, path);
    if (should_fail(Call::stat)) {
        return -1;
    }
    return __real_stat(faults::mount_table(path), status);
}

int __wrap_lstat(const char *path, struct stat *status) {
    // Unlike stat, this runs no hook, though the mount table is redirected in the same way.
    if (should_fail(Call::lstat)) {
        return -1;
    }
    return __real_lstat(faults::mount_table(path), status);
}

int __wrap_fstatfs(int fd, struct statfs *status) {
    if (should_fail(Call::fstatfs)) {
        return -1;
    }
    return __real_fstatfs(fd, status);
}

void __wrap_free(void *pointer) {
    auto &s = faults::state();
    if (s.recording_frees && !s.busy && pointer != nullptr) {
        // Growing the list may itself free memory; busy keeps that from being recorded in the
        // middle of the push.
        s.busy = true;
        s.frees.push_back(pointer);
        s.busy = false;
    }
    // The block is released even when recorded, so entries in the list are addresses to compare,
    // not memory to read.
    __real_free(pointer);
}

} // extern "C"
