// SPDX-License-Identifier: MIT
// The emulator's tree: its inode table, built at the mount and rebuilt by
// every refresh, in steps that readers can meet half-way.
#include <errno.h>

#include <algorithm>

#include "state.h"

namespace hypfs_emu {

// Rebuilds the emulated tree on each write to "update": refresh() takes refresh_mutex, has the new
// entries built, empties the tree, waits, creates the entries one by one and records the result.
// refresh_mutex covers that whole sequence, while tree_mutex is taken anew for each entry, so
// readers get in between steps and can see an empty or partial tree. A separate hold, guarded by
// hold_mutex, can stop a refresh at a chosen entry until it is released, the unmount begins or
// another request waits for the refresh lock.
void Emulator::State::pace(std::chrono::microseconds step) {
    if (step.count() <= 0) {
        return;
    }
    std::unique_lock lock(pace_mutex);
    (void)pace_wake.wait_for(lock, step, [this] { return stopping; });
}

void Emulator::State::after_step(const char *phase, size_t index, std::chrono::microseconds step) {
    if (options.refresh_step_hook) {
        options.refresh_step_hook(phase, index);
    }
    pace(step);
}

void Emulator::State::lock_as_waiter(std::unique_lock<std::mutex> &lock) {
    {
        const std::lock_guard guard(hold_mutex);
        // Counted before blocking: a held refresh owns the lock wanted here and goes on only once
        // it sees a waiter, so counting afterwards would leave both stuck.
        ++lock_waiters;
    }
    hold_changed.notify_all();
    lock.lock();
    const std::lock_guard guard(hold_mutex);
    --lock_waiters;
}

std::optional<size_t> Emulator::State::take_hold() {
    const std::lock_guard guard(hold_mutex);
    if (hold != Hold::armed) {
        return std::nullopt;
    }
    hold = Hold::taken;
    return hold_after;
}

void Emulator::State::stop_at_hold() {
    std::unique_lock guard(hold_mutex);
    // Tested before stopping as well as on each wake, so a release or a waiter that came early is
    // not missed and the refresh passes straight through.
    auto go_on = [this] { return hold_released || hold_ending || lock_waiters > 0; };
    if (!go_on()) {
        hold = Hold::held;
        hold_changed.notify_all();
        hold_changed.wait(guard, go_on);
    }
    hold = Hold::none;
    hold_released = false;
    hold_changed.notify_all();
}

void Emulator::State::drop_hold() {
    {
        const std::lock_guard guard(hold_mutex);
        hold = Hold::none;
        hold_released = false;
    }
    hold_changed.notify_all();
}

void Emulator::State::create(const std::vector<Entry> &entries, int64_t time,
                             std::chrono::microseconds step, std::optional<size_t> stop_after) {
    // Maps each path to its inode. A parent must come before its children in entries, or at()
    // below throws. For "a/b/c" the parent is "a/b" and the name "c"; for "a" the parent is "",
    // the root.
    std::unordered_map<std::string, fuse_ino_t> by_path{{"", FUSE_ROOT_ID}};
    size_t index = 0;
    for (const Entry &entry : entries) {
        const size_t slash = entry.path.rfind('/');
        const std::string parent_path =
            slash == std::string::npos ? "" : entry.path.substr(0, slash);
        {
            const std::lock_guard lock(tree_mutex);
            const fuse_ino_t ino = next_ino++;
            Node node;
            node.parent = by_path.at(parent_path);
            node.name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
            node.directory = entry.directory;
            node.text = std::make_shared<const std::string>(entry.text);
            node.time = time;
            nodes[node.parent].children.insert(nodes[node.parent].children.begin(), ino);
            nodes.emplace(ino, std::move(node));
            created.push_back(ino);
            by_path[entry.path] = ino;
        }
        // Outside the block that holds tree_mutex, so the hook and the pause do not keep readers
        // out.
        after_step("create", index++, step);
        if (stop_after && *stop_after == index) {
            stop_at_hold();
        }
    }
}

void Emulator::State::remove_all(std::chrono::microseconds step) {
    for (size_t index = 0;; ++index) {
        {
            const std::lock_guard lock(tree_mutex);
            if (created.empty()) {
                return;
            }
            // Parents are created before their children, so taking the newest first means an
            // entry's parent is still in nodes when its list is edited.
            const fuse_ino_t ino = created.back();
            created.pop_back();
            auto found = nodes.find(ino);
            auto &siblings = nodes[found->second.parent].children;
            std::erase(siblings, ino);
            Node gone = std::move(found->second);
            nodes.erase(found);
            gone.removed = true;
            gone.children.clear();
            // Kept under its old number, which no new entry can take because next_ino only grows.
            removed.insert_or_assign(ino, std::move(gone));
        }
        after_step("remove", index, step);
    }
}

void Emulator::State::build_first_tree(int64_t now) {
    // Set back so that the uptime, now less epoch_us, is UPTIME_AT_MOUNT_US at the mount and grows
    // from there.
    epoch_us = now - UPTIME_AT_MOUNT_US;
    Node root;
    root.directory = true;
    root.time = seconds_of(now);
    root.children = {UPDATE_INO};
    Node update;
    update.parent = FUSE_ROOT_ID;
    update.name = "update";
    update.text = std::make_shared<const std::string>();
    update.time = seconds_of(now);
    nodes.emplace(FUSE_ROOT_ID, std::move(root));
    nodes.emplace(UPDATE_INO, std::move(update));
    generation = 1;
    // The mount's tree is built before anyone can look: no steps to tell.
    auto hook = std::move(options.refresh_step_hook);
    options.refresh_step_hook = nullptr;
    create(options.tree_source ? options.tree_source(now)
                               : build_tree(options.description, 1, UPTIME_AT_MOUNT_US,
                                            options.encode_generation, options.creation_order),
           seconds_of(now), std::chrono::microseconds(0));
    // last_update stays unset, so a write in the same second as the mount is not refused.
    history.push_back({1, now, seconds_of(now)});
    options.refresh_step_hook = std::move(hook);
}

int Emulator::State::refresh() {
    std::unique_lock hold_lock(refresh_mutex, std::try_to_lock);
    if (!hold_lock.owns_lock()) {
        lock_as_waiter(hold_lock);
    }
    const int64_t start = clock();
    uint64_t generation_now = 0;
    int fail = 0;
    std::optional<size_t> stop = take_hold();
    {
        const std::lock_guard lock(tree_mutex);
        // Compares this start with the second in which the last refresh ended. After one that
        // ended at 12.4 s, a write at 12.9 s gets EBUSY and one at 13.0 s goes ahead.
        if (last_update && *last_update == seconds_of(start)) {
            ++stats.busy;
            if (stop) {
                drop_hold();
            }
            return EBUSY;
        }
        // An injected error wins over the description's and serves once; a write refused as busy
        // above does not use it up.
        fail = fail_next != 0 ? fail_next : options.description.refresh_error;
        fail_next = 0;
        generation_now = generation + 1;
    }
    // Built before anything is removed and without tree_mutex, so the old tree stays readable
    // meanwhile.
    const std::vector<Entry> entries =
        options.tree_source ? options.tree_source(start)
                            : build_tree(options.description, generation_now, start - epoch_us,
                                         options.encode_generation, options.creation_order);
    if (stop) {
        // A hold after entry 50 of a tree of 8 becomes 8, so it still stops, after the last entry.
        stop = std::min(*stop, entries.size());
    }
    // Removing takes no time; the rest of the refresh goes half to the
    // hypervisor call, while the tree is empty, and half to creating the
    // entries one by one.
    const int64_t duration = refresh_duration_now();
    remove_all(std::chrono::microseconds(0));
    pace(std::chrono::microseconds(duration / 2));
    // create() counts from 1 and would never match 0, so a stop with the tree still empty is made
    // here.
    if (stop == 0U) {
        stop_at_hold();
        stop.reset();
    }
    if (fail != 0) {
        if (stop) {
            drop_hold();
        }
        // The tree stays empty after a failure, and generation and last_update keep their values.
        const std::lock_guard lock(tree_mutex);
        ++stats.failed;
        return fail;
    }
    const auto steps = static_cast<int64_t>(entries.size());
    // With 1000000 µs and 10 entries, 500000 µs passed above and each entry now takes 50000 µs.
    create(entries, seconds_of(start),
           std::chrono::microseconds(steps == 0 ? 0 : duration / 2 / steps), stop);
    finish_refresh(generation_now, start);
    return 0;
}

int64_t Emulator::State::refresh_duration_now() {
    int64_t duration = options.refresh_duration.count();
    if (options.refresh_jitter.count() > 0) {
        // The + 1 makes the full jitter reachable: 1000 with a jitter of 200 gives 1000 to 1200.
        duration += static_cast<int64_t>(jitter() %
                                         static_cast<uint64_t>(options.refresh_jitter.count() + 1));
    }
    return duration;
}

void Emulator::State::finish_refresh(uint64_t generation_now, int64_t start) {
    // Read at the end, so "update" shows when the refresh finished, while the entries carry the
    // second it started.
    const int64_t stamp = seconds_of(clock());
    const std::lock_guard lock(tree_mutex);
    nodes[UPDATE_INO].time = stamp;
    last_update = stamp;
    generation = generation_now;
    history.push_back({generation_now, start, stamp});
    if (history.size() > HISTORY) {
        history.pop_front();
    }
    ++stats.refreshes;
}

void Emulator::State::fill_attr(fuse_ino_t ino, const Node &node, struct stat *st) const {
    *st = {};
    st->st_ino = ino;
    st->st_uid = options.uid;
    st->st_gid = options.gid;
    st->st_blksize = 4096;
    if (node.directory) {
        st->st_mode = S_IFDIR | (ino == FUSE_ROOT_ID ? 0755 : 0550);
        st->st_nlink = node.removed ? 0 : 2;
    } else {
        st->st_mode = S_IFREG | (ino == UPDATE_INO ? 0220 : 0440);
        st->st_nlink = node.removed ? 0 : 1;
        st->st_size = static_cast<off_t>(node.text->size());
    }
    st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = node.time;
}

} // namespace hypfs_emu
