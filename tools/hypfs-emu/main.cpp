// SPDX-License-Identifier: MIT
// hypfs-emu: mounts an emulated s390 hypervisor filesystem and serves it
// until SIGTERM, SIGINT or SIGHUP, then unmounts, or until the mount point
// is unmounted.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "command_line.h"
#include "daemon.h"
#include "descriptor.h"
#include "emu_options.h"
#include "hypfs_emu.h"
#include "replay.h"

namespace {

constexpr const char PROGRAM[] = "hypfs-emu";
constexpr int EXIT_MOUNT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Takes the shares, caps, weights and refresh error of the description file
// again (SIGUSR1); a file that changes more is refused with a message.
void reload_description(hypfs_emu::Emulator &emulator, const std::string &path) {
    hypfs_emu::Description description;
    std::string error;
    if (path.empty() || !hypfs_emu::read_description(path, &description, &error) ||
        !emulator.reload(std::move(description), &error)) {
        (void)std::fprintf(stderr, "hypfs-emu: SIGUSR1: %s\n",
                           path.empty() ? "no --description file to read" : error.c_str());
    }
}

// Waits for a stop signal (blocked in every thread, as SIGUSR1 is) or for
// the end of the connection, which an unmount of the mount point by anyone
// brings; SIGUSR1 reads the description file again.
void wait_for_stop(const sigset_t &stop, int connection_end, hypfs_emu::Emulator &emulator,
                   const std::string &description_file) {
    sigset_t signals_set = stop;
    sigaddset(&signals_set, SIGUSR1);
    const varnok::tool::Descriptor signals(signalfd(-1, &signals_set, SFD_CLOEXEC));
    if (!signals.valid()) {
        int received = 0;
        while (sigwait(&stop, &received) != 0) {
        }
        return;
    }
    pollfd fds[2] = {{signals.get(), POLLIN, 0}, {connection_end, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        signalfd_siginfo info{};
        if ((fds[0].revents & POLLIN) == 0 ||
            read(signals.get(), &info, sizeof info) != sizeof info || info.ssi_signo != SIGUSR1) {
            break;
        }
        reload_description(emulator, description_file);
    }
}

// With --replay, reads the recording before the mount and serves its trees
// instead of the description's. A daemon reads it once it is one: the
// recording stays open to be read again step by step, and becoming a daemon
// closes every descriptor inherited; what a cut-off end dropped is said on
// standard error. False, with the message said, when it cannot be read.
bool load_replay(hypfs_emu::CommandLine &line, std::unique_ptr<hypfs_emu::Replay> *replay) {
    if (line.replay_file.empty()) {
        return true;
    }
    std::string error;
    *replay = hypfs_emu::Replay::load(line.replay_file, line.replay_options, &error);
    if (!*replay) {
        (void)std::fprintf(stderr, "hypfs-emu: %s\n", error.c_str());
        return false;
    }
    for (const std::string &warning : (*replay)->warnings()) {
        (void)std::fprintf(stderr, "hypfs-emu: %s\n", warning.c_str());
    }
    hypfs_emu::Replay *source = replay->get();
    line.options.tree_source = [source](int64_t now_us) { return source->tree_at(now_us); };
    return true;
}

// The stop signals, blocked with SIGUSR1: the serving threads inherit a
// mask without them, which this thread then waits for.
sigset_t block_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigset_t blocked = stop;
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    (void)signal(SIGPIPE, SIG_IGN);
    return stop;
}

// Mounts, serves until a stop signal or the unmount, and unmounts: in the
// foreground or as a daemon. The exit status.
int serve(hypfs_emu::CommandLine &line) {
    varnok::tool::Descriptor report;
    if (!line.foreground) {
        report = hypfs_emu::become_daemon();
        if (!report.valid()) {
            perror("hypfs-emu: cannot become a daemon");
            return EXIT_MOUNT_FAILED;
        }
    }
    std::unique_ptr<hypfs_emu::Replay> replay;
    if (!load_replay(line, &replay)) {
        hypfs_emu::report_status(report, EXIT_MOUNT_FAILED);
        return EXIT_MOUNT_FAILED;
    }
    const sigset_t stop = block_signals();
    std::string error;
    auto emulator = hypfs_emu::Emulator::mount(line.mount_point, line.options, &error);
    if (!emulator) {
        (void)std::fprintf(stderr, "hypfs-emu: %s\n", error.c_str());
        hypfs_emu::report_status(report, EXIT_MOUNT_FAILED);
        return EXIT_MOUNT_FAILED;
    }
    hypfs_emu::write_pid_file(line.pid_file);
    if (report.valid()) {
        if (chdir("/") != 0) {
            perror("hypfs-emu: chdir");
        }
        hypfs_emu::detach_standard_streams();
        hypfs_emu::report_status(report, 0);
        report = varnok::tool::Descriptor();
    }
    wait_for_stop(stop, emulator->connection_end_fd(), *emulator, line.description_file);
    emulator->unmount();
    if (!line.pid_file.empty()) {
        (void)unlink(line.pid_file.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        std::optional<hypfs_emu::CommandLine> line = hypfs_emu::parse_command_line(argc, argv);
        if (!line) {
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        return serve(*line);
    } catch (const varnok::tool::UsageError &error) {
        varnok::tool::report_usage_error(PROGRAM, error);
        return EXIT_USAGE;
    }
}
