// SPDX-License-Identifier: MIT
#include "daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "stdio_file.h"

namespace hypfs_emu {

namespace {

// The status of a child that never reported: the mount failed.
constexpr char MOUNT_FAILED = 1;

// Closes every descriptor from 3 up except keep.
void close_inherited(int keep) {
    const auto last = static_cast<unsigned>(keep);
    // With keep at 5 this closes 3 to 4 and then 6 upwards. With keep at 3 the first range is
    // empty, which close_range refuses, and the loop below does the work, as it does where the
    // call is not supported.
    if (close_range(3, last - 1, 0) == 0 && close_range(last + 1, UINT_MAX, 0) == 0) {
        return;
    }
    // sysconf gives -1 where there is no fixed limit; 1024 is used then.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != keep) {
            (void)close(fd);
        }
    }
}

} // namespace

varnok::tool::Descriptor become_daemon() {
    int ends[2];
    if (pipe(ends) != 0) {
        return varnok::tool::Descriptor();
    }
    varnok::tool::Descriptor read_end(ends[0]);
    varnok::tool::Descriptor write_end(ends[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        return varnok::tool::Descriptor();
    }
    if (pid > 0) {
        // While the parent held a write end of its own, the read below would never see the end of
        // the pipe, and a child that died without reporting would leave it waiting forever.
        write_end = varnok::tool::Descriptor();
        char status = MOUNT_FAILED;
        if (read(read_end.get(), &status, 1) != 1) {
            status = MOUNT_FAILED;
        }
        // Leaves without running exit handlers or flushing stdio buffers, which the child has a
        // copy of.
        _exit(status);
    }
    // Closed through its owner before close_inherited, so that no destructor later closes a number
    // that has been reused.
    read_end = varnok::tool::Descriptor();
    close_inherited(write_end.get());
    (void)setsid();
    return write_end;
}

void report_status(const varnok::tool::Descriptor &report, char status) {
    if (report.valid()) {
        (void)!write(report.get(), &status, 1);
    }
}

void detach_standard_streams() {
    varnok::tool::Descriptor null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.valid()) {
        return;
    }
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        (void)dup2(null.get(), fd);
    }
    // The open returns 0, 1 or 2 when that stream was closed before.
    if (null.get() <= STDERR_FILENO) {
        // Took the place of a standard stream: it stays open as that stream.
        (void)null.release();
    }
}

void write_pid_file(const std::string &pid_file) {
    if (pid_file.empty()) {
        return;
    }
    // Replaces an older file; where it cannot be opened, nothing is written and the daemon runs
    // on. The id is that of the calling process, so in a daemon the call belongs after
    // become_daemon.
    const varnok::tool::StdioFile file(std::fopen(pid_file.c_str(), "we"));
    if (file) {
        (void)std::fprintf(file.get(), "%ld\n", static_cast<long>(getpid()));
    }
}

} // namespace hypfs_emu
