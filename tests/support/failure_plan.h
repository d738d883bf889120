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
#include <sys/syscall.h>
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
