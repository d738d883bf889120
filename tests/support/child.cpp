// SPDX-License-Identifier: MIT
#include "child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace child {
namespace {

// Runs body in a forked copy and folds its end into one number: 0 or 1 from the assertions, 3 if
// dropping root failed, -1 if fork or waitpid failed.
int run_as(const std::function<void()> &body, bool drop) {
    // Text still buffered at the fork would be printed by both processes.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // setuid comes last: without root, the groups could no longer be changed.
        if (drop && (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
                     setuid(UNPRIVILEGED_ID) != 0)) {
            _exit(3);
        }
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child killed by signal 9 yields 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int run(const std::function<void()> &body) {
    return run_as(body, false);
}

int run_unprivileged(const std::function<void()> &body) {
    return run_as(body, true);
}

} // namespace child
