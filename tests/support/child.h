// SPDX-License-Identifier: MIT
// Runs test code in a forked child, for state that is one-way for a process
// and for tests about access rights.
#ifndef VARNOK_TESTS_CHILD_H
#define VARNOK_TESTS_CHILD_H

#include <functional>

namespace child {

// The uid and gid that unprivileged children switch to.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs body in a child process; the result is 0 when the child's test
// assertions all passed, else non-zero.
int run(const std::function<void()> &body);

// The same, after the child dropped root for UNPRIVILEGED_ID.
int run_unprivileged(const std::function<void()> &body);

} // namespace child

#endif
