// SPDX-License-Identifier: MIT
// The plan of a failure, shared by both seam layers: the link-time wraps of
// the unit and hostile tests (support/faults.h) and the interposing shim of
// the fault sweeps (robust/shim.h). A plan names a call, which of its calls
// fails (the nth), with which errno, and whether every later call fails too.
#ifndef VARNOK_TESTS_FAILURE_PLAN_H
#define VARNOK_TESTS_FAILURE_PLAN_H

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace seams {

// The calls a seam can count or fail. Each layer sees the ones it can
// intercept: the wraps tell the allocation calls apart, the shim counts
// every allocation (the C library's own included) as alloc.
enum class Call {
    time,
    table_open, // the opens of the mount table, apart from all other opens
    poll,
    getdents64,
    fstat,
    alloc,
    calloc,
    realloc,
    strdup,
    open,
    read,
    write,
    stat,
    lstat,
    fstatfs,
    free,
    count_
};

inline constexpr size_t CALL_KINDS = static_cast<size_t>(Call::count_);

// The call's name, for reports.
constexpr const char *name(Call call) {
    constexpr const char *names[CALL_KINDS] = {"time",    "mount table open",
                                               "poll",    "getdents64",
                                               "fstat",   "allocation",
                                               "calloc",  "realloc",
                                               "strdup",  "open",
                                               "read",    "write",
                                               "stat",    "lstat",
                                               "fstatfs", "free"};
    return names[static_cast<size_t>(call)];
}

struct Plan {
    Call call = Call::alloc;
    long nth = 0; // 1: the first such call counted; 0: no failure
    int error = 0;
    bool persistent = false; // fail the nth call and every later one

    // Whether the count-th call of kind (counted from 1) is to fail.
    [[nodiscard]] constexpr bool fails(Call kind, long count) const {
        return nth != 0 && kind == call && (count == nth || (persistent && count > nth));
    }
};

// The six arguments that a call of syscall() may carry, taken from its list
// by a layer that passes the call on: more than the call has are harmless.
struct SyscallArguments {
    long values[6];
};

inline SyscallArguments take_arguments(va_list args) {
    SyscallArguments arguments{};
    for (long &value : arguments.values) {
        value = va_arg(args, long);
    }
    return arguments;
}

// The mode argument of an open call (its list args starts after flags):
// there only when the call creates a file (O_CREAT, O_TMPFILE), else 0.
inline mode_t open_mode(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned int))
                                                : 0;
}

// The path that a call relative to dir_fd names, into path (size bytes):
// the directory's path, as the process's descriptor table names it, joined
// with name; the directory's alone for an empty name, name alone where it
// is absolute or dir_fd is AT_FDCWD. Allocates nothing, so that the shim
// may call it inside an allocation.
inline void path_at(int dir_fd, const char *name, char *path, size_t size) {
    if (dir_fd == AT_FDCWD || name[0] == '/') {
        snprintf(path, size, "%s", name);
        return;
    }
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    const ssize_t read = readlink(link, path, size - 1);
    const size_t length = read > 0 ? static_cast<size_t>(read) : 0;
    path[length] = '\0';
    if (name[0] != '\0') {
        snprintf(path + length, size - length, "/%s", name);
    }
}

// The opens that one read of the hypervisor type takes, as the seams count
// them: one where the kernel has openat2; where it lacks the call, as an old
// kernel or an emulator does, three: the refused openat2, the type's
// directory, then the file. Probed once, on the first use.
inline long type_opens() {
    static const long opens = [] {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (fd >= 0) {
            close(static_cast<int>(fd));
        }
        return fd >= 0 || errno != ENOSYS ? 1L : 3L;
    }();
    return opens;
}

} // namespace seams

#endif
