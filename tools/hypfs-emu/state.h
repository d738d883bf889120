// SPDX-License-Identifier: MIT
// The emulator's internals, shared by its parts: the inode table and its
// refresh (tree_state.cpp), the request handlers (requests.cpp), the guard
// of forks and crashes (fork_guard.cpp) and the mount's life cycle
// (mount.cpp).
#ifndef HYPFS_EMU_STATE_H
#define HYPFS_EMU_STATE_H

#define FUSE_USE_VERSION 314

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "descriptor.h"
#include "hypfs_emu.h"

namespace hypfs_emu {

inline constexpr fuse_ino_t UPDATE_INO = 2;
inline constexpr size_t NAME_MAX_LENGTH = 255;
// How many refreshes the history keeps.
inline constexpr size_t HISTORY = 4096;
inline constexpr int64_t US_PER_SECOND = 1000000;

struct Node {
    fuse_ino_t parent = 0;
    std::string name;
    bool directory = false;
    std::shared_ptr<const std::string> text;
    int64_t time = 0;
    std::vector<fuse_ino_t> children; // newest first
    bool removed = false;             // by a refresh; its link count is 0
};

// Whole seconds of a time in microseconds, rounded down.
inline int64_t seconds_of(int64_t us) {
    return us >= 0 ? us / US_PER_SECOND : -((-us + US_PER_SECOND - 1) / US_PER_SECOND);
}

struct Emulator::State {
    State() = default;
    ~State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    Options options;
    std::string mount_point;
    Clock clock;
    int64_t epoch_us = 0;

    fuse_session *session = nullptr;
    varnok::tool::Descriptor stop_fd;
    // Readable once the kernel has ended the connection.
    varnok::tool::Descriptor ended_fd;
    std::vector<std::thread> workers;
    // Held shared while a thread handles a request, and exclusively by a
    // fork of the process (see fork_guard.cpp).
    std::shared_mutex serving;

    // Held for a whole refresh; opening a data file takes it too.
    std::mutex refresh_mutex;
    // Guards everything below; held only for short steps.
    mutable std::mutex tree_mutex;
    std::unordered_map<fuse_ino_t, Node> nodes;
    // Entries that a refresh removed while the kernel may still hold them
    // (an open descriptor, a cached entry): their status shows a link count
    // of 0, as a removed inode's does, until the kernel forgets them.
    std::unordered_map<fuse_ino_t, Node> removed;
    std::vector<fuse_ino_t> created; // the current tree, in creation order
    fuse_ino_t next_ino = UPDATE_INO + 1;
    std::optional<int64_t> last_update; // second of the last refresh by a write
    uint64_t generation = 0;
    std::deque<Refresh> history;
    Stats stats;
    int fail_next = 0;
    // The values copied by the opens of data files, by file handle; what
    // the kernel has not released by the unmount goes with the state.
    std::unordered_map<uint64_t, std::string> open_values;
    uint64_t next_handle = 1;

    std::minstd_rand jitter{20261222};

    std::mutex pace_mutex;
    std::condition_variable pace_wake;
    bool stopping = false;

    // The hold of a refresh (Emulator::hold_next_refresh): armed for the
    // next write, taken by its refresh, held while the refresh is stopped.
    enum class Hold { none, armed, taken, held };
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    Hold hold = Hold::none;
    size_t hold_after = 0;
    bool hold_released = false; // release_hold() since the hold was taken
    bool hold_ending = false;   // the unmount: no refresh stops any more
    unsigned lock_waiters = 0;  // requests waiting for the refresh lock

    // Takes refresh_mutex into lock, as a request that waits for a refresh
    // in progress: a held refresh goes on.
    void lock_as_waiter(std::unique_lock<std::mutex> &lock);
    // The hold armed for this refresh, if any; it is now taken.
    std::optional<size_t> take_hold();
    // Stops the refresh at its hold until it is released.
    void stop_at_hold();
    // Ends a hold that its refresh did not stop at.
    void drop_hold();

    // Waits out one step of a slow refresh; cut short by the unmount.
    void pace(std::chrono::microseconds step);
    void after_step(const char *phase, size_t index, std::chrono::microseconds step);
    // Creates the entries of a new tree; tree_mutex is taken per entry.
    // Stops at the hold after the stop_after-th entry, if given (from 1).
    void create(const std::vector<Entry> &entries, int64_t time, std::chrono::microseconds step,
                std::optional<size_t> stop_after = std::nullopt);
    // Removes every entry but the root and "update", children first.
    void remove_all(std::chrono::microseconds step);
    // The root, "update" and the first tree, built at the mount.
    void build_first_tree(int64_t now);
    // A write to "update". 0 or the errno for the writer.
    int refresh();
    // How long this refresh takes: the set duration and its jitter, in
    // microseconds.
    int64_t refresh_duration_now();
    // The tree of generation_now, begun at start, made the current one.
    void finish_refresh(uint64_t generation_now, int64_t start);
    void fill_attr(fuse_ino_t ino, const Node &node, struct stat *st) const;

    // The request loop of one serving thread, until the unmount.
    void serve();
};

// The request handlers (requests.cpp).
const fuse_lowlevel_ops &operations();

// Makes forks of the process wait until no request is being handled, and
// lets abort_connections end the state's connection (fork_guard.cpp).
void register_state(Emulator::State *state);
void unregister_state(Emulator::State *state);

} // namespace hypfs_emu

#endif
