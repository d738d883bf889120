// SPDX-License-Identifier: MIT
// hypfs-emu: mounts an emulated s390 hypervisor filesystem and serves it
// until SIGTERM, SIGINT or SIGHUP, then unmounts, or until the mount point
// is unmounted.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "hypfs_emu.h"
#include "replay.h"

namespace {

const char USAGE[] = R"(Usage: hypfs-emu [OPTION]... MOUNTPOINT
Mount an emulated s390 hypervisor filesystem (s390_hypfs) at MOUNTPOINT.

  -f, --foreground         stay in the foreground (default: become a daemon
                           once the filesystem is mounted)
      --layout=LAYOUT      lpar (global performance data authority: physical
                           CPUs at the root), lpar-local (only the own
                           partition, no root cpus/) or zvm; default lpar
      --systems=N          partitions or guests (default 3)
      --cpus=N             CPUs per partition or guest (default 2)
      --physical=N         physical CPUs (LPAR) or CPU count (z/VM), default 4
      --busy=SHARE         busy share of the CPUs, 0 to 1 (default 0.25)
      --no-online-time     LPAR: the older data format, without onlinetime
      --description=FILE   read the layout from FILE instead (format in
                           docs/EMULATOR.md); on SIGUSR1 its shares,
                           caps, weights and refresh error are read again
      --refresh-ms=MS      make a refresh take MS milliseconds (default 0)
      --refresh-jitter-ms=MS
                           and up to MS milliseconds more, varying
      --generation-in-counters
                           put the refresh number in the low six decimal
                           digits of every counter
      --replay=FILE        serve the snapshots of a recording instead, one
                           step a refresh once its time has come (see
                           docs/RECORDING.md); the layout options are ignored
      --speed=FACTOR       replay FACTOR recorded seconds a second (default 1)
      --loop               after the last snapshot, replay from the first
      --fsname=NAME        source shown in the mount table (default none)
      --pid-file=FILE      write the serving process's id to FILE
  -o uid=N,gid=N           owner of the files (default: the caller); no other
                           mount option is accepted
  -h, --help               show this help and exit
  -V, --version            show the version and exit

Counters are microseconds and advance with the real clock. Writing anything
to MOUNTPOINT/update refreshes the tree, at most once a second (else EBUSY).
The program stops on SIGTERM, SIGINT or SIGHUP, and when MOUNTPOINT is
unmounted (umount MOUNTPOINT).
Exit status: 0 after a clean stop, 1 when mounting failed or the recording
cannot be served, 2 on a usage error.
)";

bool parse_number(const char *text, long low, long high, long *out) {
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// Mount options as the kernel takes them: uid= and gid= only.
bool parse_mount_options(const std::string &text, hypfs_emu::Options *options) {
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        long value = 0;
        if (item.rfind("uid=", 0) == 0 && parse_number(item.c_str() + 4, 0, 0x7fffffff, &value)) {
            options->uid = static_cast<uid_t>(value);
        } else if (item.rfind("gid=", 0) == 0 &&
                   parse_number(item.c_str() + 4, 0, 0x7fffffff, &value)) {
            options->gid = static_cast<gid_t>(value);
        } else {
            fprintf(stderr, "hypfs-emu: bad mount option '%s': %s (try 'hypfs-emu --help')\n",
                    item.c_str(), strerror(EINVAL));
            return false;
        }
    }
    return true;
}

constexpr int EXIT_MOUNT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A usage error: one line on stderr, exit status 2.
int usage_error(const std::string &message) {
    fprintf(stderr, "hypfs-emu: %s (try 'hypfs-emu --help')\n", message.c_str());
    return EXIT_USAGE;
}

// Closes every descriptor from 3 up except keep.
void close_inherited(int keep) {
    const auto last = static_cast<unsigned>(keep);
    if (close_range(3, last - 1, 0) == 0 && close_range(last + 1, UINT_MAX, 0) == 0) {
        return;
    }
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != keep) {
            (void)close(fd);
        }
    }
}

// Forks; the parent waits until the child reports the mount and exits with
// its status. In the child, which keeps none of the descriptors it
// inherited but the three standard streams, returns the pipe end it reports
// on.
int become_daemon() {
    int report[2];
    if (pipe(report) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid > 0) {
        close(report[1]);
        char status = EXIT_MOUNT_FAILED;
        if (read(report[0], &status, 1) != 1) {
            status = EXIT_MOUNT_FAILED;
        }
        _exit(status);
    }
    close(report[0]);
    close_inherited(report[1]);
    (void)setsid();
    return report[1];
}

// Detaches a daemon from the standard streams of its caller, so that a
// caller that reads them (out=$(hypfs-emu DIR 2>&1)) sees their end.
void detach_standard_streams() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        return;
    }
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        (void)dup2(null, fd);
    }
    if (null > STDERR_FILENO) {
        (void)close(null);
    }
}

// Reads a description file; false with a message on error.
bool read_description(const std::string &path, hypfs_emu::Description *out, std::string *error) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    if (!hypfs_emu::parse_description(text.str(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// Takes the shares, caps, weights and refresh error of the description file again
// (SIGUSR1); a file that changes more is refused with a message.
void reload_description(hypfs_emu::Emulator &emulator, const std::string &path) {
    hypfs_emu::Description description;
    std::string error;
    if (path.empty() || !read_description(path, &description, &error) ||
        !emulator.reload(std::move(description), &error)) {
        fprintf(stderr, "hypfs-emu: SIGUSR1: %s\n",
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
    const int signals = signalfd(-1, &signals_set, SFD_CLOEXEC);
    if (signals < 0) {
        int received = 0;
        while (sigwait(&stop, &received) != 0) {
        }
        return;
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {connection_end, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        signalfd_siginfo info{};
        if ((fds[0].revents & POLLIN) == 0 || read(signals, &info, sizeof info) != sizeof info ||
            info.ssi_signo != SIGUSR1) {
            break;
        }
        reload_description(emulator, description_file);
    }
    close(signals);
}

enum LongOption {
    LAYOUT = 256,
    SYSTEMS,
    CPUS,
    PHYSICAL,
    BUSY,
    NO_ONLINE,
    DESCRIPTION,
    REFRESH_MS,
    JITTER_MS,
    GENERATION,
    FSNAME,
    PID_FILE,
    REPLAY,
    SPEED,
    LOOP,
};

const option LONG_OPTIONS[] = {
    {"foreground", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"layout", required_argument, nullptr, LAYOUT},
    {"systems", required_argument, nullptr, SYSTEMS},
    {"cpus", required_argument, nullptr, CPUS},
    {"physical", required_argument, nullptr, PHYSICAL},
    {"busy", required_argument, nullptr, BUSY},
    {"no-online-time", no_argument, nullptr, NO_ONLINE},
    {"description", required_argument, nullptr, DESCRIPTION},
    {"refresh-ms", required_argument, nullptr, REFRESH_MS},
    {"refresh-jitter-ms", required_argument, nullptr, JITTER_MS},
    {"generation-in-counters", no_argument, nullptr, GENERATION},
    {"fsname", required_argument, nullptr, FSNAME},
    {"pid-file", required_argument, nullptr, PID_FILE},
    {"replay", required_argument, nullptr, REPLAY},
    {"speed", required_argument, nullptr, SPEED},
    {"loop", no_argument, nullptr, LOOP},
    {nullptr, 0, nullptr, 0},
};

// What the command line asks for.
struct CommandLine {
    hypfs_emu::Options options;
    hypfs_emu::Layout layout = hypfs_emu::Layout::lpar;
    long systems = 3;
    long cpus = 2;
    long physical = 4;
    double busy = 0.25;
    bool online_time = true;
    bool foreground = false;
    std::string description_file;
    std::string pid_file;
    long refresh_ms = 0;
    long jitter_ms = 0;
    std::string mount_point;
    std::string replay_file; // the recording to serve
    hypfs_emu::ReplayOptions replay_options;
};

// What parsing says: go on, or exit with a status.
constexpr int GO_ON = -1;

// The options that set numbers. GO_ON, or the usage error's status.
int take_number_option(int opt, CommandLine *line) {
    switch (opt) {
    case SYSTEMS:
    case CPUS:
    case PHYSICAL: {
        long *target = opt == SYSTEMS ? &line->systems
                       : opt == CPUS  ? &line->cpus
                                      : &line->physical;
        if (!parse_number(optarg, 0, 4096, target)) {
            return usage_error("--systems, --cpus and --physical take a number up to 4096");
        }
        return GO_ON;
    }
    case BUSY: {
        char *end = nullptr;
        line->busy = strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(line->busy >= 0 && line->busy <= 1)) {
            return usage_error("--busy takes a share from 0 to 1");
        }
        return GO_ON;
    }
    case SPEED: {
        char *end = nullptr;
        const double speed = strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(speed >= 0.001 && speed <= 1e6)) {
            return usage_error("--speed takes a factor from 0.001 to 1000000");
        }
        line->replay_options.speed = speed;
        return GO_ON;
    }
    case REFRESH_MS:
        if (!parse_number(optarg, 0, 600000, &line->refresh_ms)) {
            return usage_error("--refresh-ms takes milliseconds up to 600000");
        }
        return GO_ON;
    default: // JITTER_MS
        if (!parse_number(optarg, 0, 600000, &line->jitter_ms)) {
            return usage_error("--refresh-jitter-ms takes milliseconds up to 600000");
        }
        return GO_ON;
    }
}

// One option that getopt_long returned. GO_ON, or the status to exit with.
int take_option(int opt, char **argv, CommandLine *line) {
    switch (opt) {
    case 'f':
        line->foreground = true;
        return GO_ON;
    case 'h':
        fputs(USAGE, stdout);
        return 0;
    case 'V':
        printf("hypfs-emu from libvarnok %s\n", HYPFS_EMU_VERSION);
        return 0;
    case 'o':
        return parse_mount_options(optarg, &line->options) ? GO_ON : EXIT_USAGE;
    case LAYOUT:
        return hypfs_emu::parse_layout(optarg, &line->layout)
                   ? GO_ON
                   : usage_error("--layout is lpar, lpar-local or zvm");
    case SYSTEMS:
    case CPUS:
    case PHYSICAL:
    case BUSY:
    case REFRESH_MS:
    case JITTER_MS:
    case SPEED:
        return take_number_option(opt, line);
    case REPLAY:
        line->replay_file = optarg;
        return GO_ON;
    case LOOP:
        line->replay_options.loop = true;
        return GO_ON;
    case NO_ONLINE:
        line->online_time = false;
        return GO_ON;
    case DESCRIPTION:
        line->description_file = optarg;
        return GO_ON;
    case GENERATION:
        line->options.encode_generation = true;
        return GO_ON;
    case FSNAME:
        line->options.fsname = optarg;
        return GO_ON;
    case PID_FILE:
        line->pid_file = optarg;
        return GO_ON;
    case ':':
        return usage_error(std::string("option requires an argument: ") + argv[optind - 1]);
    default:
        return usage_error(optopt != 0
                               ? std::string("invalid option: -") + static_cast<char>(optopt)
                               : std::string("invalid option: ") + argv[optind - 1]);
    }
}

// The options and the mount point. GO_ON, or the status to exit with.
int parse_command_line(int argc, char **argv, CommandLine *line) {
    line->options.uid = getuid();
    line->options.gid = getgid();
    opterr = 0;
    int opt = 0;
    while ((opt = getopt_long(argc, argv, ":fhVo:", LONG_OPTIONS, nullptr)) != -1) {
        const int status = take_option(opt, argv, line);
        if (status != GO_ON) {
            return status;
        }
    }
    if (optind == argc) {
        return usage_error("no MOUNTPOINT given");
    }
    if (optind + 1 != argc) {
        return usage_error(std::string("unexpected argument: ") + argv[optind + 1]);
    }
    // Absolute: a daemon leaves this directory, and unmounts by the name.
    line->mount_point = argv[optind];
    if (char *absolute = realpath(line->mount_point.c_str(), nullptr); absolute != nullptr) {
        line->mount_point = absolute;
        free(absolute);
    }
    return GO_ON;
}

// The tree to serve: from the description file or made from the layout
// options. GO_ON, or the usage error's status.
int build_description(CommandLine *line) {
    hypfs_emu::Options &options = line->options;
    if (line->description_file.empty()) {
        options.description = hypfs_emu::make_description(
            line->layout, static_cast<int>(line->systems), static_cast<int>(line->cpus),
            static_cast<int>(line->physical), line->busy);
    } else {
        std::string error;
        if (!read_description(line->description_file, &options.description, &error)) {
            return usage_error(error);
        }
        // Read again on SIGUSR1, by a daemon that has left this directory.
        if (char *absolute = realpath(line->description_file.c_str(), nullptr);
            absolute != nullptr) {
            line->description_file = absolute;
            free(absolute);
        }
    }
    options.description.online_time = options.description.online_time && line->online_time;
    options.refresh_duration = std::chrono::milliseconds(line->refresh_ms);
    options.refresh_jitter = std::chrono::milliseconds(line->jitter_ms);
    std::string error;
    if (!hypfs_emu::check_description(options.description, &error)) {
        return usage_error(error);
    }
    return GO_ON;
}

// Tells the waiting parent of a daemon how the mount went.
void report_status(int report, char status) {
    if (report >= 0) {
        (void)!write(report, &status, 1);
    }
}

void write_pid_file(const std::string &pid_file) {
    if (pid_file.empty()) {
        return;
    }
    FILE *file = fopen(pid_file.c_str(), "we");
    if (file != nullptr) {
        fprintf(file, "%ld\n", static_cast<long>(getpid()));
        fclose(file);
    }
}

// With --replay, reads the recording before the mount and serves its trees
// instead of the description's. A daemon reads it once it is one: the
// recording stays open to be read again step by step, and becoming a daemon
// closes every descriptor inherited; what a cut-off end dropped is said on
// standard error. GO_ON, or the status to exit with.
int load_replay(CommandLine *line, std::unique_ptr<hypfs_emu::Replay> *replay) {
    if (line->replay_file.empty()) {
        return GO_ON;
    }
    std::string error;
    *replay = hypfs_emu::Replay::load(line->replay_file, line->replay_options, &error);
    if (!*replay) {
        fprintf(stderr, "hypfs-emu: %s\n", error.c_str());
        return EXIT_MOUNT_FAILED;
    }
    for (const std::string &warning : (*replay)->warnings()) {
        fprintf(stderr, "hypfs-emu: %s\n", warning.c_str());
    }
    hypfs_emu::Replay *source = replay->get();
    line->options.tree_source = [source](int64_t now_us) { return source->tree_at(now_us); };
    return GO_ON;
}

// Mounts, serves until a stop signal or the unmount, and unmounts: in the
// foreground or as a daemon. The exit status.
int serve(CommandLine &line) {
    const int report = line.foreground ? -1 : become_daemon();
    if (!line.foreground && report < 0) {
        perror("hypfs-emu: cannot become a daemon");
        return EXIT_MOUNT_FAILED;
    }
    std::unique_ptr<hypfs_emu::Replay> replay;
    if (const int status = load_replay(&line, &replay); status != GO_ON) {
        report_status(report, status);
        return status;
    }
    // The serving threads inherit a mask without the stop signals, which
    // this thread then waits for.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigset_t blocked = stop;
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto emulator = hypfs_emu::Emulator::mount(line.mount_point, line.options, &error);
    if (!emulator) {
        fprintf(stderr, "hypfs-emu: %s\n", error.c_str());
        report_status(report, EXIT_MOUNT_FAILED);
        return EXIT_MOUNT_FAILED;
    }
    write_pid_file(line.pid_file);
    if (report >= 0) {
        if (chdir("/") != 0) {
            perror("hypfs-emu: chdir");
        }
        detach_standard_streams();
        report_status(report, 0);
        close(report);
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
    CommandLine line;
    int status = parse_command_line(argc, argv, &line);
    if (status == GO_ON) {
        status = build_description(&line);
    }
    return status == GO_ON ? serve(line) : status;
}
