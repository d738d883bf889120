// SPDX-License-Identifier: MIT
// Guards of a process that serves its own mounts: a fork waits until no
// request is being handled, and abort_connections ends every connection
// from a signal handler.
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "state.h"

namespace hypfs_emu {

namespace {

using State = Emulator::State;

// A fork of a process that serves a mount waits until no request is being
// handled: a serving thread may hold a lock of the allocator or of the
// standard library, which the child, holding a copy of it, would wait for
// forever.

std::mutex &registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<State *> &registry() {
    static std::vector<State *> states;
    return states;
}

void fork_prepare() {
    registry_mutex().lock();
    for (State *state : registry()) {
        state->serving.lock();
    }
}

void fork_done() {
    for (State *state : registry()) {
        state->serving.unlock();
    }
    registry_mutex().unlock();
}

// The devices for abort_connections, as descriptor + 1 (0: a free slot),
// in a fixed table that a signal handler can read.
constexpr size_t GUARD_SLOTS = 64;
std::atomic<int> guarded[GUARD_SLOTS];

void guard(int fd) {
    for (std::atomic<int> &slot : guarded) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1)) {
            return;
        }
    }
}

void unguard(int fd) {
    for (std::atomic<int> &slot : guarded) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

} // namespace

void register_state(State *state) {
    static std::once_flag once;
    std::call_once(once, [] { (void)pthread_atfork(fork_prepare, fork_done, fork_done); });
    const std::lock_guard lock(registry_mutex());
    registry().push_back(state);
    guard(fuse_session_fd(state->session));
}

void unregister_state(State *state) {
    unguard(fuse_session_fd(state->session));
    const std::lock_guard lock(registry_mutex());
    std::erase(registry(), state);
}

void abort_connections() noexcept {
    for (std::atomic<int> &slot : guarded) {
        const int fd = slot.exchange(0);
        if (fd != 0) {
            (void)::close(fd - 1);
        }
    }
}

} // namespace hypfs_emu
