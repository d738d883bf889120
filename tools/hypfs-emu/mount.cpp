// SPDX-License-Identifier: MIT
// The mount's life cycle: the FUSE session, its serving threads and the
// unmount, and what the emulator tells its owner.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "state.h"

namespace hypfs_emu {

// The loop of one worker thread; several run it on the same session, each with its own buffer. It
// ends through stop_fd when unmount asks for it, or by itself when the connection ends or fails,
// and then reports that through ended_fd.
void Emulator::State::serve() {
    fuse_buf buffer{};
    const int fd = fuse_session_fd(session);
    bool stopped = false;
    while (!fuse_session_exited(session)) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Nobody reads stop_fd, so it stays readable and a single write stops every worker.
        if ((fds[1].revents & POLLIN) != 0) {
            stopped = true;
            break;
        }
        // Taken after poll, so that an idle worker does not hold it, and kept until the request is
        // answered, the request delay included.
        const std::shared_lock handling(serving);
        const int received = fuse_session_receive_buf(session, &buffer);
        // One request can wake several workers; those that come too late get -EAGAIN from the
        // non-blocking descriptor and go back to poll.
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
    // The first receive allocates this memory and later ones reuse it, but freeing it is left to
    // the caller. It is null if nothing was received.
    free(buffer.mem);
    // The kernel ended the connection: the mount point was unmounted, or
    // the connection aborted.
    if (!stopped) {
        const uint64_t one = 1;
        (void)!::write(ended_fd.get(), &one, sizeof one);
    }
}

Emulator::Emulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Emulator> Emulator::mount(const std::string &mount_point, Options options,
                                          std::string *error) {
    if (!check_description(options.description, error)) {
        return nullptr;
    }
    // The name becomes part of a comma-separated option string, where a comma would start another
    // option and a backslash would escape the next character.
    if (options.fsname.empty() || options.fsname.find_first_of(",\\ \t\n") != std::string::npos) {
        *error = "the fsname must be a word without commas";
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->options = std::move(options);
    s->mount_point = mount_point;
    s->clock = s->options.clock ? s->options.clock : Clock(real_clock);

    // The mount builds the first tree at once and stamps "update".
    s->build_first_tree(s->clock());

    const std::string mount_options =
        "fsname=" + s->options.fsname + ",subtype=s390_hypfs,default_permissions,allow_other";
    char program[] = "hypfs-emu";
    char dash_o[] = "-o";
    // fuse_args wants writable C strings, hence a copy with its own terminator.
    std::vector<char> option_text(mount_options.begin(), mount_options.end());
    option_text.push_back('\0');
    char *argv[] = {program, dash_o, option_text.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    // The session keeps this pointer for its handlers, so the State must stay at one address;
    // moving the unique_ptr into the Emulator later does not move the State.
    s->session = fuse_session_new(&args, &operations(), sizeof(fuse_lowlevel_ops), s.get());
    fuse_opt_free_args(&args);
    if (s->session == nullptr) {
        *error = "cannot start a FUSE session";
        return nullptr;
    }
    if (fuse_session_mount(s->session, mount_point.c_str()) != 0) {
        fuse_session_destroy(s->session);
        s->session = nullptr;
        *error = "cannot mount at " + mount_point +
                 " (needs /dev/fuse and the right to mount, and an existing directory)";
        return nullptr;
    }
    const int fd = fuse_session_fd(s->session);
    s->stop_fd = varnok::tool::Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    s->ended_fd = varnok::tool::Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without O_NONBLOCK, a worker woken for a request that another has taken would block in the
    // receive and miss stop_fd.
    if (!s->stop_fd.valid() || !s->ended_fd.valid() ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        *error = "cannot set up the request loop";
        fuse_session_unmount(s->session);
        fuse_session_destroy(s->session);
        s->session = nullptr;
        return nullptr;
    }
    State *raw = s.get();
    register_state(raw);
    // At least two workers run, even with threads at 0 or 1, so one slow request does not stop the
    // others from being answered.
    for (unsigned i = 0; i < std::max(2U, s->options.threads); ++i) {
        s->workers.emplace_back([raw] { raw->serve(); });
    }
    return std::unique_ptr<Emulator>(new Emulator(std::move(s)));
}

// Wakes whatever may be waiting inside a request, then stops the workers, and takes the session
// down once they are joined, since they use it until then. A second call, such as the
// destructor's, finds no session and returns.
void Emulator::unmount() {
    State &s = *state_;
    if (s.session == nullptr) {
        return;
    }
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
        // test and its sleep; the same goes for hold_ending.
        const std::lock_guard lock(s.pace_mutex);
        s.stopping = true;
    }
    s.pace_wake.notify_all();
    {
        const std::lock_guard lock(s.hold_mutex);
        s.hold_ending = true;
    }
    s.hold_changed.notify_all();
    const uint64_t one = 1;
    (void)!::write(s.stop_fd.get(), &one, sizeof one);
    for (std::thread &worker : s.workers) {
        worker.join();
    }
    s.workers.clear();
    unregister_state(&s);
    fuse_session_unmount(s.session);
    fuse_session_destroy(s.session);
    s.session = nullptr;
    // ended_fd stays open, because the owner may still be polling it through connection_end_fd.
    s.stop_fd = varnok::tool::Descriptor();
}

Emulator::~Emulator() {
    unmount();
}

// Becomes readable once a worker has seen the connection end. It still belongs to the emulator, so
// the caller must not close it.
int Emulator::connection_end_fd() const {
    return state_->ended_fd.get();
}

const std::string &Emulator::mount_point() const {
    return state_->mount_point;
}

const Options &Emulator::options() const {
    return state_->options;
}

Refresh Emulator::last_refresh() const {
    const std::lock_guard lock(state_->tree_mutex);
    return state_->history.back();
}

// Returns a copy made under the lock, or nothing when the history has no such generation.
std::optional<Refresh> Emulator::refresh_of(uint64_t generation) const {
    const std::lock_guard lock(state_->tree_mutex);
    for (const Refresh &refresh : state_->history) {
        if (refresh.generation == generation) {
            return refresh;
        }
    }
    return std::nullopt;
}

// Computes the tree anew from the description now in force, with the refresh supplying the
// generation and the time; a tree_source plays no part.
std::map<std::string, Entry> Emulator::model(const Refresh &refresh) const {
    std::map<std::string, Entry> tree;
    for (Entry &entry :
         build_tree(state_->options.description, refresh.generation,
                    refresh.time_us - state_->epoch_us, state_->options.encode_generation)) {
        // The key is copied before the entry is moved, as a pair builds its first member first.
        tree.emplace(entry.path, std::move(entry));
    }
    return tree;
}

Stats Emulator::stats() const {
    const std::lock_guard lock(state_->tree_mutex);
    return state_->stats;
}

// A refusal by either check leaves the running description untouched. The counters are joined at
// the present moment, and refresh_mutex is taken before tree_mutex, which is held just for the
// exchange.
bool Emulator::reload(Description description, std::string *error) {
    State &s = *state_;
    if (!check_description(description, error)) {
        return false;
    }
    // Between refreshes: a refresh builds its tree from one description.
    const std::lock_guard refresh_lock(s.refresh_mutex);
    if (!carry_counters(s.options.description, &description, s.clock() - s.epoch_us, error)) {
        return false;
    }
    const std::lock_guard lock(s.tree_mutex);
    s.options.description = std::move(description);
    return true;
}

void Emulator::fail_next_refresh(int error) {
    const std::lock_guard lock(state_->tree_mutex);
    state_->fail_next = error;
}

int Emulator::refresh() {
    return state_->refresh();
}

// Clears hold_released too, so that a release meant for an earlier hold does not end this one at
// once.
void Emulator::hold_next_refresh(size_t created) {
    const std::lock_guard lock(state_->hold_mutex);
    state_->hold = State::Hold::armed;
    state_->hold_after = created;
    state_->hold_released = false;
}

// True when a refresh is being held. False comes from the time limit or from a hold that is no
// longer set, which ends the wait early.
bool Emulator::wait_for_hold(std::chrono::milliseconds limit) {
    State &s = *state_;
    std::unique_lock lock(s.hold_mutex);
    (void)s.hold_changed.wait_for(
        lock, limit, [&s] { return s.hold == State::Hold::none || s.hold == State::Hold::held; });
    return s.hold == State::Hold::held;
}

void Emulator::release_hold() {
    State &s = *state_;
    {
        const std::lock_guard lock(s.hold_mutex);
        // An armed hold has stopped no refresh yet and is simply withdrawn. Once one is held, the
        // flag tells it to go on; with no hold set, nothing changes.
        if (s.hold == State::Hold::armed) {
            s.hold = State::Hold::none;
        } else if (s.hold != State::Hold::none) {
            s.hold_released = true;
        }
    }
    s.hold_changed.notify_all();
}

} // namespace hypfs_emu
