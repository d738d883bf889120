// SPDX-License-Identifier: MIT
// The FUSE side of the emulator: the inode table, the refresh and the
// request handlers, served by a few threads of the calling process.
#define FUSE_USE_VERSION 314

#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

// FUSE_ROOT_ID is 1, so "update" has the next number, and those of the tree's entries start above
// both.
constexpr fuse_ino_t UPDATE_INO = 2;
constexpr size_t NAME_MAX_LENGTH = 255;
constexpr size_t HISTORY = 4096;
constexpr int64_t US_PER_SECOND = 1000000;

// One inode of the table. A file must have its text set, since fill_attr() takes the size from it.
// The text is shared so that an open can keep hold of it after a refresh has removed the node.
struct Node {
    fuse_ino_t parent = 0;
    std::string name;
    bool directory = false;
    std::shared_ptr<const std::string> text;
    int64_t time = 0;
    std::vector<fuse_ino_t> children; // newest first
};

int64_t seconds_of(int64_t us) {
    // Rounds down for negative times too, where plain division would round towards zero: -1 us
    // gives -((1 + 999999) / 1000000) = -1, so it does not fall into second 0.
    return us >= 0 ? us / US_PER_SECOND : -((-us + US_PER_SECOND - 1) / US_PER_SECOND);
}

} // namespace

// What the worker threads and the Emulator's methods share. Where two locks are needed,
// refresh_mutex is taken before tree_mutex, and do_open() lets go of tree_mutex before it waits
// for refresh_mutex; the reverse order could deadlock with a refresh.
struct Emulator::State {
    Options options;
    std::string mount_point;
    Clock clock;
    int64_t epoch_us = 0;

    // Null while nothing is mounted; unmount() relies on this to do its work once.
    fuse_session *session = nullptr;
    int stop_fd = -1;
    std::vector<std::thread> workers;
    // Held shared while a thread handles a request, and exclusively by a
    // fork of the process (see fork_prepare).
    std::shared_mutex serving;

    // Held for a whole refresh; opening a data file takes it too.
    std::mutex refresh_mutex;
    // Guards everything below; held only for short steps.
    mutable std::mutex tree_mutex;
    std::unordered_map<fuse_ino_t, Node> nodes;
    std::vector<fuse_ino_t> created; // the current tree, in creation order
    // Only counts up, so the number of a removed entry is not given to a new one, and a request
    // that still names it gets ENOENT.
    fuse_ino_t next_ino = UPDATE_INO + 1;
    // Empty after the mount, so the first write is accepted even in the second of the mount.
    std::optional<int64_t> last_update; // second of the last refresh by a write
    uint64_t generation = 0;
    std::deque<Refresh> history;
    Stats stats;
    // The errno for one refresh to fail with, 0 for none; the refresh that takes it resets it.
    int fail_next = 0;
    // The values copied by the opens of data files, by file handle; what
    // the kernel has not released by the unmount goes with the state.
    std::unordered_map<uint64_t, std::string> open_values;
    uint64_t next_handle = 1;

    // The seed is fixed, so each mount draws the same sequence of jitter. Used under refresh_mutex
    // only.
    std::minstd_rand jitter{20261222};

    std::mutex pace_mutex;
    std::condition_variable pace_wake;
    bool stopping = false;

    // Waits out one step of a slow refresh; cut short by the unmount.
    void pace(std::chrono::microseconds step) {
        if (step.count() <= 0) {
            return;
        }
        // The predicate is tested before sleeping as well, so once stopping is set, the remaining
        // steps of a refresh pass without a wait.
        std::unique_lock lock(pace_mutex);
        (void)pace_wake.wait_for(lock, step, [this] { return stopping; });
    }

    // The hook runs without tree_mutex, but during a refresh with refresh_mutex held: a hook that
    // waits for the open of a data file to finish would wait forever.
    void after_step(const char *phase, size_t index, std::chrono::microseconds step) {
        if (options.refresh_step_hook) {
            options.refresh_step_hook(phase, index);
        }
        pace(step);
    }

    // Creates the entries of a new tree; tree_mutex is taken per entry.
    void create(const std::vector<Entry> &entries, int64_t time, std::chrono::microseconds step) {
        // Maps each path to its new inode, the empty path being the root. The entries must name a
        // directory before what it contains, or the at() below throws.
        std::unordered_map<std::string, fuse_ino_t> by_path{{"", FUSE_ROOT_ID}};
        size_t index = 0;
        for (const Entry &entry : entries) {
            // "a/b/c" splits into the parent "a/b" and the name "c". "a" has no slash, so its
            // parent is the empty path and its name the whole.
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
            after_step("create", index++, step);
        }
    }

    // Removes every entry but the root and "update", children first.
    void remove_all(std::chrono::microseconds step) {
        for (size_t index = 0;; ++index) {
            {
                const std::lock_guard lock(tree_mutex);
                if (created.empty()) {
                    return;
                }
                // The newest entry goes first. As directories are created before their contents,
                // taking from the back leaves no child without its parent.
                const fuse_ino_t ino = created.back();
                created.pop_back();
                auto found = nodes.find(ino);
                auto &siblings = nodes[found->second.parent].children;
                // The entry leaves its parent's list and the table under one lock, because lookups
                // and listings use nodes.at() on each child and would throw on a number without a
                // node.
                std::erase(siblings, ino);
                nodes.erase(found);
            }
            after_step("remove", index, step);
        }
    }

    // A write to "update". 0 or the errno for the writer.
    int refresh() {
        // Held to the end, so a second writer queues here and is then judged by the stamp that
        // this refresh sets.
        const std::lock_guard hold(refresh_mutex);
        // The contents and the times of the entries follow this moment, even when the refresh ends
        // in a later second.
        const int64_t start = clock();
        uint64_t generation_now = 0;
        int fail = 0;
        {
            const std::lock_guard lock(tree_mutex);
            // Compares with the second in which the last refresh ended: after one that ran from
            // 10.9 to 11.2 s, a write at 11.8 s is refused and one at 12.0 s goes ahead.
            if (last_update && *last_update == seconds_of(start)) {
                ++stats.busy;
                return EBUSY;
            }
            // Taken after the busy test, so a write refused with EBUSY does not use up the
            // requested failure.
            fail = fail_next;
            fail_next = 0;
            generation_now = generation + 1;
        }
        const std::vector<Entry> entries = build_tree(options.description, generation_now,
                                                      start - epoch_us, options.encode_generation);
        // Removing takes no time; the rest of the refresh goes half to the
        // hypervisor call, while the tree is empty, and half to creating the
        // entries one by one.
        int64_t duration = options.refresh_duration.count();
        // The + 1 in the modulus makes the full refresh_jitter a possible addition.
        if (options.refresh_jitter.count() > 0) {
            duration += static_cast<int64_t>(
                jitter() % static_cast<uint64_t>(options.refresh_jitter.count() + 1));
        }
        remove_all(std::chrono::microseconds(0));
        pace(std::chrono::microseconds(duration / 2));
        // A failed refresh leaves the tree empty and changes neither the generation nor
        // last_update or the time of "update". The next write may therefore come in the same
        // second, and it uses the same generation number.
        if (fail != 0) {
            const std::lock_guard lock(tree_mutex);
            ++stats.failed;
            return fail;
        }
        // With a duration of 1000000 us and 100 entries, the pause above takes 500000 us and each
        // entry 5000 us. Without entries there is nothing to divide by, hence the test for 0.
        const auto steps = static_cast<int64_t>(entries.size());
        create(entries, seconds_of(start),
               std::chrono::microseconds(steps == 0 ? 0 : duration / 2 / steps));
        // The clock is read again: "update" shows the second in which the refresh ended, the
        // entries the one in which it began.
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
        return 0;
    }

    // The caller holds tree_mutex, since node lives in the table. The modes take effect because
    // the mount option default_permissions has the kernel check them.
    void fill_attr(fuse_ino_t ino, const Node &node, struct stat *st) const {
        *st = {};
        st->st_ino = ino;
        st->st_uid = options.uid;
        st->st_gid = options.gid;
        st->st_blksize = 4096;
        if (node.directory) {
            st->st_mode = S_IFDIR | (ino == FUSE_ROOT_ID ? 0755 : 0550);
            st->st_nlink = 2;
        } else {
            st->st_mode = S_IFREG | (ino == UPDATE_INO ? 0220 : 0440);
            st->st_nlink = 1;
            st->st_size = static_cast<off_t>(node.text->size());
        }
        st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = node.time;
    }

    // The loop of each worker thread. It polls the session together with stop_fd, so that an
    // unmount can wake it while no request comes. stop_fd is not read here, so it stays readable
    // and a single write ends all workers.
    void serve() {
        fuse_buf buffer{};
        const int fd = fuse_session_fd(session);
        while (!fuse_session_exited(session)) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                break;
            }
            // Taken after the poll, so that idle workers do not hold up a fork, and kept until the
            // request has been processed.
            const std::shared_lock handling(serving);
            const int received = fuse_session_receive_buf(session, &buffer);
            // One request can wake several workers. The descriptor does not block, so those that
            // come too late get EAGAIN and poll again.
            if (received == -EINTR || received == -EAGAIN) {
                continue;
            }
            if (received <= 0) {
                break;
            }
            if (options.request_delay.count() > 0) {
                std::this_thread::sleep_for(options.request_delay);
            }
            fuse_session_process_buf(session, &buffer);
        }
        // libfuse allocated this memory at the first receive and reused it since; freeing it is
        // left to the caller.
        free(buffer.mem);
    }
};

namespace {

using State = Emulator::State;

// The user data is the State that mount() gave to fuse_session_new.
State &state_of(fuse_req_t req) {
    return *static_cast<State *>(fuse_req_userdata(req));
}

void reply_entry(fuse_req_t req, const State &s, fuse_ino_t ino, const Node &node) {
    fuse_entry_param entry{};
    entry.ino = ino;
    s.fill_attr(ino, node, &entry.attr);
    // Timeouts of 0 keep the kernel from reusing names and attributes, so each access asks again
    // and sees what a refresh has changed.
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    (void)fuse_reply_entry(req, &entry);
}

void do_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    State &s = state_of(req);
    // Called before tree_mutex is taken, so the hook may use methods such as stats() that lock it.
    if (s.options.lookup_hook) {
        s.options.lookup_hook(name);
    }
    if (strlen(name) > NAME_MAX_LENGTH) {
        (void)fuse_reply_err(req, ENAMETOOLONG);
        return;
    }
    const std::lock_guard lock(s.tree_mutex);
    const auto dir = s.nodes.find(parent);
    if (dir != s.nodes.end()) {
        for (const fuse_ino_t child : dir->second.children) {
            const Node &node = s.nodes.at(child);
            if (node.name == name) {
                reply_entry(req, s, child, node);
                return;
            }
        }
    }
    (void)fuse_reply_err(req, ENOENT);
}

void do_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    State &s = state_of(req);
    const std::lock_guard lock(s.tree_mutex);
    const auto found = s.nodes.find(ino);
    if (found == s.nodes.end()) {
        (void)fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st {};
    s.fill_attr(ino, found->second, &st);
    (void)fuse_reply_attr(req, &st, 0);
}

// Only the truncation that a shell's "echo 1 > update" makes is accepted;
// it changes nothing, the times included.
void do_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *) {
    constexpr int TIMES = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                          FUSE_SET_ATTR_MTIME_NOW | FUSE_SET_ATTR_CTIME;
    // The size may only be set to 0, and changes of mode or owner are refused. A request that sets
    // nothing but times passes too, since attr->st_size counts only when a size is given.
    const bool truncation = (to_set & ~(FUSE_SET_ATTR_SIZE | TIMES)) == 0 &&
                            ((to_set & FUSE_SET_ATTR_SIZE) == 0 || attr->st_size == 0);
    if (ino != UPDATE_INO || !truncation) {
        (void)fuse_reply_err(req, EPERM);
        return;
    }
    do_getattr(req, ino, nullptr);
}

void do_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    State &s = state_of(req);
    const int access = fi->flags & O_ACCMODE;
    // Keeps the value alive between the two locks: a refresh may remove the node while this open
    // waits.
    std::shared_ptr<const std::string> text;
    {
        const std::lock_guard lock(s.tree_mutex);
        const auto found = s.nodes.find(ino);
        if (found == s.nodes.end()) {
            (void)fuse_reply_err(req, ENOENT);
            return;
        }
        if (found->second.directory) {
            (void)fuse_reply_err(req, EISDIR);
            return;
        }
        if (ino == UPDATE_INO) {
            // No read bit in its mode: refused whoever asks.
            if (access != O_WRONLY) {
                ++s.stats.refused_read_opens;
                (void)fuse_reply_err(req, EACCES);
                return;
            }
            fi->direct_io = 1;
            fi->nonseekable = 1;
            // The handles of data files start at 1, so the release of "update" finds no value to
            // erase.
            fi->fh = 0;
            (void)fuse_reply_open(req, fi);
            return;
        }
        if (access != O_RDONLY) {
            (void)fuse_reply_err(req, EACCES);
            return;
        }
        text = found->second.text;
    }
    // The value is copied under the refresh lock: an open during a refresh
    // waits for its end (and then copies what the inode it found held).
    std::unique_lock hold(s.refresh_mutex, std::try_to_lock);
    // The try comes first only to count the opens that find the lock taken. tree_mutex must be
    // free during the wait, because a running refresh needs it to finish.
    if (!hold.owns_lock()) {
        {
            const std::lock_guard lock(s.tree_mutex);
            ++s.stats.waited_opens;
        }
        hold.lock();
    }
    std::string copy = *text;
    hold.unlock();
    {
        const std::lock_guard lock(s.tree_mutex);
        fi->fh = s.next_handle++;
        s.open_values.emplace(fi->fh, std::move(copy));
    }
    // Direct I/O sends each read to do_read() instead of the page cache, so a reader gets the
    // value copied at its own open.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fi->keep_cache = 0;
    // When the reply fails, the open did not take place for the kernel and no release will follow,
    // so the copy is dropped here.
    if (fuse_reply_open(req, fi) != 0) {
        const std::lock_guard lock(s.tree_mutex);
        s.open_values.erase(fi->fh);
    }
}

void do_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi) {
    State &s = state_of(req);
    std::string reply;
    {
        const std::lock_guard lock(s.tree_mutex);
        const auto found = s.open_values.find(fi->fh);
        if (found == s.open_values.end()) {
            (void)fuse_reply_err(req, EBADF);
            return;
        }
        // An offset at or past the end leaves the reply empty, which the reader sees as the end of
        // the file; substr shortens a size that goes beyond it.
        const auto start = static_cast<size_t>(std::max<off_t>(offset, 0));
        if (start < found->second.size()) {
            reply = found->second.substr(start, size);
        }
    }
    // The reply goes out from a copy of its own: the reader may close the
    // file, and its release drop the value, as soon as the kernel has taken
    // the reply, before the reply call returns here.
    (void)fuse_reply_buf(req, reply.data(), reply.size());
}

// Content and offset are ignored: any write to "update" asks for a refresh. It runs on this
// worker's thread, so the writer waits for all of it and gets its errno as the result of the
// write.
void do_write(fuse_req_t req, fuse_ino_t ino, const char *, size_t size, off_t, fuse_file_info *) {
    if (ino != UPDATE_INO) {
        (void)fuse_reply_err(req, EBADF);
        return;
    }
    const int error = state_of(req).refresh();
    if (error != 0) {
        (void)fuse_reply_err(req, error);
        return;
    }
    (void)fuse_reply_write(req, size);
}

void do_release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    State &s = state_of(req);
    {
        const std::lock_guard lock(s.tree_mutex);
        s.open_values.erase(fi->fh);
    }
    (void)fuse_reply_err(req, 0);
}

void do_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    State &s = state_of(req);
    const std::lock_guard lock(s.tree_mutex);
    const auto found = s.nodes.find(ino);
    if (found == s.nodes.end()) {
        (void)fuse_reply_err(req, ENOENT);
    } else if (!found->second.directory) {
        (void)fuse_reply_err(req, ENOTDIR);
    } else {
        (void)fuse_reply_open(req, fi);
    }
}

// Lists the directory as it is now: entries come and go during a refresh,
// and a directory removed since it was opened lists only "." and "..".
void do_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    State &s = state_of(req);
    struct Item {
        std::string name;
        fuse_ino_t ino;
        bool directory;
    };
    // Names are copied under the lock, so the reply can be put together after it is released.
    std::vector<Item> items;
    {
        const std::lock_guard lock(s.tree_mutex);
        const auto found = s.nodes.find(ino);
        // The root is its own parent, and so is a directory that is no longer in the table.
        const fuse_ino_t parent =
            found == s.nodes.end() || ino == FUSE_ROOT_ID ? ino : found->second.parent;
        items.push_back({".", ino, true});
        items.push_back({"..", parent, true});
        if (found != s.nodes.end()) {
            for (const fuse_ino_t child : found->second.children) {
                const Node &node = s.nodes.at(child);
                items.push_back({node.name, child, node.directory});
            }
        }
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    // The offset is a position in items. Each entry carries the position after its own, where the
    // next call resumes.
    for (auto i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < items.size(); ++i) {
        struct stat st {};
        st.st_ino = items[i].ino;
        st.st_mode = items[i].directory ? S_IFDIR : S_IFREG;
        const size_t need =
            fuse_add_direntry(req, buffer.data() + used, size - used, items[i].name.c_str(), &st,
                              static_cast<off_t>(i + 1));
        // fuse_add_direntry returns the size an entry needs even when it does not fit, and then
        // writes nothing; the entry is left for the next call. An empty reply marks the end of the
        // listing.
        if (need > size - used) {
            break;
        }
        used += need;
    }
    (void)fuse_reply_buf(req, buffer.data(), used);
}

void do_statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    st.f_bsize = 4096;
    st.f_frsize = 4096;
    st.f_namemax = NAME_MAX_LENGTH;
    (void)fuse_reply_statfs(req, &st);
}

const fuse_lowlevel_ops OPERATIONS = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = do_lookup;
    ops.getattr = do_getattr;
    ops.setattr = do_setattr;
    ops.open = do_open;
    ops.read = do_read;
    ops.write = do_write;
    ops.release = do_release;
    ops.opendir = do_opendir;
    ops.readdir = do_readdir;
    ops.statfs = do_statfs;
    return ops;
}();

} // namespace

// A fork of a process that serves a mount waits until no request is being
// handled: a serving thread may hold a lock of the allocator or of the
// standard library, which the child, holding a copy of it, would wait for
// forever.
namespace {

std::mutex &registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<State *> &registry() {
    static std::vector<State *> states;
    return states;
}

// The registry is locked first, so that no mount can join or leave until fork_done() has unlocked
// the same states. Each lock on serving then waits for the requests being handled.
void fork_prepare() {
    registry_mutex().lock();
    for (State *state : registry()) {
        state->serving.lock();
    }
}

// Runs in the parent and in the child, as both hold the locks that fork_prepare() took.
void fork_done() {
    for (State *state : registry()) {
        state->serving.unlock();
    }
    registry_mutex().unlock();
}

// The devices for abort_connections, as descriptor + 1 (0: a free slot),
// in a fixed table that a signal handler can read.
constexpr size_t GUARD_SLOTS = 64;
// Slots change only by atomic exchanges, so a signal handler that interrupts unguard() cannot
// claim the same descriptor as it does. The + 1 lets descriptor 0 differ from a free slot.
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

void register_state(State *state) {
    static std::once_flag once;
    // Fork handlers cannot be removed again, so they are installed once per process and work
    // through the registry, whatever is mounted at the time.
    std::call_once(once, [] { (void)pthread_atfork(fork_prepare, fork_done, fork_done); });
    const std::lock_guard lock(registry_mutex());
    registry().push_back(state);
    guard(fuse_session_fd(state->session));
}

void unregister_state(State *state) {
    // Must come before the session is destroyed: once its descriptor is closed, the number may be
    // reused, and abort_connections() would close something else.
    unguard(fuse_session_fd(state->session));
    const std::lock_guard lock(registry_mutex());
    std::erase(registry(), state);
}

} // namespace

void abort_connections() noexcept {
    for (std::atomic<int> &slot : guarded) {
        // The exchange empties the slot, so a second call does not close the descriptor again.
        const int fd = slot.exchange(0);
        if (fd != 0) {
            (void)::close(fd - 1);
        }
    }
}

Emulator::Emulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

Emulator::~Emulator() {
    unmount();
}

std::unique_ptr<Emulator> Emulator::mount(const std::string &mount_point, Options options,
                                          std::string *error) {
    if (!check_description(options.description, error)) {
        return nullptr;
    }
    // The name goes into a comma-separated option string below, where a comma would begin another
    // option.
    if (options.fsname.empty() || options.fsname.find_first_of(",\\ \t\n") != std::string::npos) {
        *error = "the fsname must be a word without commas";
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->options = std::move(options);
    s->mount_point = mount_point;
    s->clock = s->options.clock ? s->options.clock : Clock(real_clock);

    // The mount builds the first tree at once and stamps "update".
    const int64_t now = s->clock();
    // Makes the uptime at this moment UPTIME_AT_MOUNT_US, which the first tree is built with.
    // Refreshes and model() measure theirs from the same epoch.
    s->epoch_us = now - UPTIME_AT_MOUNT_US;
    Node root;
    root.directory = true;
    root.time = seconds_of(now);
    root.children = {UPDATE_INO};
    Node update;
    update.parent = FUSE_ROOT_ID;
    update.name = "update";
    update.text = std::make_shared<const std::string>();
    update.time = seconds_of(now);
    s->nodes.emplace(FUSE_ROOT_ID, std::move(root));
    s->nodes.emplace(UPDATE_INO, std::move(update));
    s->generation = 1;
    // The mount's tree is built before anyone can look: no steps to tell.
    auto hook = std::move(s->options.refresh_step_hook);
    s->options.refresh_step_hook = nullptr;
    s->create(
        build_tree(s->options.description, 1, UPTIME_AT_MOUNT_US, s->options.encode_generation),
        seconds_of(now), std::chrono::microseconds(0));
    s->history.push_back({1, now, seconds_of(now)});
    s->options.refresh_step_hook = std::move(hook);

    const std::string mount_options =
        "fsname=" + s->options.fsname + ",subtype=s390_hypfs,default_permissions,allow_other";
    char program[] = "hypfs-emu";
    char dash_o[] = "-o";
    // The argument vector needs writable characters, hence copies instead of literals or c_str().
    std::vector<char> option_text(mount_options.begin(), mount_options.end());
    option_text.push_back('\0');
    char *argv[] = {program, dash_o, option_text.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    s->session = fuse_session_new(&args, &OPERATIONS, sizeof OPERATIONS, s.get());
    fuse_opt_free_args(&args);
    if (s->session == nullptr) {
        *error = "cannot start a FUSE session";
        return nullptr;
    }
    // No Emulator exists yet whose destructor could clean up, so the session is destroyed here.
    if (fuse_session_mount(s->session, mount_point.c_str()) != 0) {
        fuse_session_destroy(s->session);
        s->session = nullptr;
        *error = "cannot mount at " + mount_point +
                 " (needs /dev/fuse and the right to mount, and an existing directory)";
        return nullptr;
    }
    const int fd = fuse_session_fd(s->session);
    s->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->stop_fd < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        *error = "cannot set up the request loop";
        fuse_session_unmount(s->session);
        fuse_session_destroy(s->session);
        s->session = nullptr;
        return nullptr;
    }
    // The workers and the registry keep this pointer. It stays valid when s is moved into the
    // Emulator, since only the ownership moves and not the State.
    State *raw = s.get();
    register_state(raw);
    // At least two workers, so that one can answer requests while another is busy with a refresh.
    for (unsigned i = 0; i < std::max(2U, s->options.threads); ++i) {
        s->workers.emplace_back([raw] { raw->serve(); });
    }
    return std::unique_ptr<Emulator>(new Emulator(std::move(s)));
}

// Also called by the destructor; a second call finds no session and returns. The order counts:
// pauses are cut short and the workers woken, then joined, and only then is the session they use
// unregistered and destroyed.
void Emulator::unmount() {
    State &s = *state_;
    if (s.session == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(s.pace_mutex);
        // Set under pace_mutex, so that the wake-up cannot fall between the test in pace() and its
        // sleep, where it would be lost.
        s.stopping = true;
    }
    s.pace_wake.notify_all();
    const uint64_t one = 1;
    (void)!::write(s.stop_fd, &one, sizeof one);
    for (std::thread &worker : s.workers) {
        worker.join();
    }
    s.workers.clear();
    unregister_state(&s);
    fuse_session_unmount(s.session);
    fuse_session_destroy(s.session);
    s.session = nullptr;
    ::close(s.stop_fd);
    s.stop_fd = -1;
}

const std::string &Emulator::mount_point() const {
    return state_->mount_point;
}

const Options &Emulator::options() const {
    return state_->options;
}

Refresh Emulator::last_refresh() const {
    const std::lock_guard lock(state_->tree_mutex);
    // There is an entry from the mount on, and entries are dropped only when there are more than
    // HISTORY, so back() is valid.
    return state_->history.back();
}

std::optional<Refresh> Emulator::refresh_of(uint64_t generation) const {
    const std::lock_guard lock(state_->tree_mutex);
    // Finds nothing for a generation that has not been completed or has already been dropped from
    // the history.
    for (const Refresh &refresh : state_->history) {
        if (refresh.generation == generation) {
            return refresh;
        }
    }
    return std::nullopt;
}

std::map<std::string, Entry> Emulator::model(const Refresh &refresh) const {
    std::map<std::string, Entry> tree;
    // Builds the tree anew from the recorded generation and start time, with the same description
    // and epoch that the refresh used, so neither the table nor its lock is needed.
    for (Entry &entry :
         build_tree(state_->options.description, refresh.generation,
                    refresh.time_us - state_->epoch_us, state_->options.encode_generation)) {
        tree.emplace(entry.path, std::move(entry));
    }
    return tree;
}

Stats Emulator::stats() const {
    const std::lock_guard lock(state_->tree_mutex);
    return state_->stats;
}

void Emulator::fail_next_refresh(int error) {
    const std::lock_guard lock(state_->tree_mutex);
    // Applies to the next write that is not refused as busy; 0 takes back an earlier request.
    state_->fail_next = error;
}

} // namespace hypfs_emu
