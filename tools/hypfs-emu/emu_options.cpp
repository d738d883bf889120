// SPDX-License-Identifier: MIT
#include "emu_options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command_line.h"

namespace hypfs_emu {

using varnok::tool::UsageError;

namespace {

// Turns the program's arguments into a CommandLine, including the tree that will be served.
// parse_command_line scans the options one at a time through take_option, which tries the numeric
// ones first, and everything collects in a single CommandLine. Only after the scan are the mount
// point resolved and the tree built, because a layout is made from several options that may come
// in any order. Bad input ends in a UsageError rather than a return value; an empty result means
// that --help or --version has already printed its answer.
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

// The largest user or group id a mount option takes.
constexpr long MAX_ID = 0x7fffffff;
// The most partitions, guests or CPUs of each.
constexpr long MAX_COUNT = 4096;
// The longest refresh, and the most it varies, in milliseconds.
constexpr long MAX_REFRESH_MS = 600000;

// Mount options as the kernel takes them: uid= and gid= only.
void parse_mount_options(const std::string &text, Options *options) {
    std::istringstream items(text);
    // An empty item between commas is refused like an unknown name, but a trailing comma is not:
    // "uid=5,gid=6," gives two items, as getline finds nothing after the last comma.
    for (std::string item; std::getline(items, item, ',');) {
        const varnok::tool::NumberRange ids{0, MAX_ID};
        const bool uid = item.starts_with("uid=");
        // Both prefixes are four characters long, so substr(4) leaves the number for either. An
        // unknown name and an unusable number both end as nullopt and share the error below.
        const std::optional<double> id = uid || item.starts_with("gid=")
                                             ? varnok::tool::parse_number(item.substr(4), ids)
                                             : std::nullopt;
        if (!id) {
            throw UsageError("bad mount option '" + item + "': " + std::strerror(EINVAL));
        }
        if (uid) {
            // The cast from double loses nothing at the top of the range: MAX_ID is 2^31 - 1,
            // which a double holds exactly.
            options->uid = static_cast<uid_t>(*id);
        } else {
            options->gid = static_cast<gid_t>(*id);
        }
    }
}

// Values for options without a short letter. They start at 256, above every character, so none can
// collide with 'f', 'h', 'V' or 'o', nor with the '?' and ':' that getopt_long returns for errors.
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

// With a null flag pointer, getopt_long returns the last field, which the switches below dispatch
// on. It also accepts unambiguous prefixes: --sp means --speed, while --re fits both refresh
// options and --replay and is an error. A new name can therefore make a working abbreviation
// ambiguous. The all-zero entry ends the table.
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

// An option that sets a number; false for the others. Throws UsageError.
bool take_number_option(int opt, CommandLine *line) {
    using varnok::tool::number_option;
    using varnok::tool::whole_option;
    // optarg is set in each of these cases, as the table gives them required_argument. A repeated
    // option overwrites the earlier value.
    switch (opt) {
    case SYSTEMS:
        line->systems = whole_option(optarg, "number of systems", 0, MAX_COUNT);
        return true;
    case CPUS:
        line->cpus = whole_option(optarg, "number of CPUs", 0, MAX_COUNT);
        return true;
    case PHYSICAL:
        line->physical = whole_option(optarg, "number of physical CPUs", 0, MAX_COUNT);
        return true;
    case BUSY:
        line->busy = number_option(optarg, "busy share", {0, 1, false});
        return true;
    case SPEED:
        line->replay_options.speed = number_option(optarg, "speed", {0.001, 1e6, false});
        return true;
    case REFRESH_MS:
        line->refresh_ms = whole_option(optarg, "refresh time", 0, MAX_REFRESH_MS, "milliseconds");
        return true;
    case JITTER_MS:
        line->jitter_ms = whole_option(optarg, "refresh jitter", 0, MAX_REFRESH_MS, "milliseconds");
        return true;
    default:
        // Tells take_option to try its own switch; no error is raised here.
        return false;
    }
}

// One option that getopt_long returned; false when the program has
// answered (--help, --version). Throws UsageError.
bool take_option(int opt, char **argv, CommandLine *line) {
    if (take_number_option(opt, line)) {
        return true;
    }
    switch (opt) {
    case 'f':
        line->foreground = true;
        return true;
    // The defaults quoted in USAGE are plain text, so they have to be changed together with
    // CommandLine's initializers.
    case 'h':
        (void)std::fputs(USAGE, stdout);
        // Parsing stops at once, so a mistake after --help goes unnoticed, whereas one before it
        // has already thrown.
        return false;
    case 'V':
        std::printf("hypfs-emu from libvarnok %s\n", HYPFS_EMU_VERSION);
        return false;
    case 'o':
        parse_mount_options(optarg, &line->options);
        return true;
    case LAYOUT:
        if (!parse_layout(optarg, &line->layout)) {
            throw UsageError("--layout is lpar, lpar-local or zvm");
        }
        return true;
    case REPLAY:
        line->replay_file = optarg;
        return true;
    case LOOP:
        line->replay_options.loop = true;
        return true;
    case NO_ONLINE:
        line->online_time = false;
        return true;
    case DESCRIPTION:
        line->description_file = optarg;
        return true;
    case GENERATION:
        line->options.encode_generation = true;
        return true;
    case FSNAME:
        line->options.fsname = optarg;
        return true;
    case PID_FILE:
        line->pid_file = optarg;
        return true;
    default:
        // Reached for getopt_long's '?' and ':', and for a table entry that neither switch
        // handles.
        throw varnok::tool::option_error(opt, argv);
    }
}

// The absolute path of an existing file, else path as it is: a daemon
// leaves the directory it started in.
std::string absolute(const std::string &path) {
    // Given a null buffer, realpath allocates the result, which is why it is freed below. It also
    // resolves symbolic links.
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The tree to serve: from the description file or made from the layout
// options. Throws UsageError.
void build_description(CommandLine *line) {
    Options &options = line->options;
    if (line->description_file.empty()) {
        // The int casts cannot overflow, since whole_option was given MAX_COUNT (4096) as the
        // upper limit of all three counts.
        options.description = make_description(line->layout, static_cast<int>(line->systems),
                                               static_cast<int>(line->cpus),
                                               static_cast<int>(line->physical), line->busy);
    } else {
        std::string error;
        // The path is made absolute only after this succeeds, so an error message shows it as the
        // user typed it.
        if (!read_description(line->description_file, &options.description, &error)) {
            throw UsageError(error);
        }
        // Read again on SIGUSR1, by a daemon that has left this directory.
        line->description_file = absolute(line->description_file);
    }
    // Either side can switch onlinetime off, and neither can switch it back on: a description
    // without it stays so even when --no-online-time is absent.
    options.description.online_time = options.description.online_time && line->online_time;
    options.refresh_duration = std::chrono::milliseconds(line->refresh_ms);
    options.refresh_jitter = std::chrono::milliseconds(line->jitter_ms);
    std::string error;
    // Runs for both sources, after the online time is settled, and also when a recording is to be
    // replayed.
    if (!check_description(options.description, &error)) {
        throw UsageError(error);
    }
}

} // namespace

bool read_description(const std::string &path, Description *out, std::string *error) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // Tests file, not text: inserting an empty buffer sets text's failbit but leaves file good, so
    // an empty file reaches parse_description as an empty string.
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    if (!parse_description(text.str(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

std::optional<CommandLine> parse_command_line(int argc, char **argv) {
    CommandLine line;
    // Set before the scan so that -o uid= or gid= can replace either one separately.
    line.options.uid = getuid();
    line.options.gid = getgid();
    // Silences getopt_long's own messages; option_error supplies the text instead.
    opterr = 0;
    int opt = 0;
    // The leading ':' makes a missing argument return ':' instead of '?', which tells it apart
    // from an unknown option.
    while ((opt = getopt_long(argc, argv, ":fhVo:", LONG_OPTIONS, nullptr)) != -1) {
        if (!take_option(opt, argv, &line)) {
            return std::nullopt;
        }
    }
    if (optind == argc) {
        throw UsageError("no MOUNTPOINT given");
    }
    // After the scan, optind is the first operand. For "hypfs-emu -f /mnt extra", argc is 4 and
    // optind 2, so argv[3], "extra", is reported.
    if (optind + 1 != argc) {
        throw UsageError(std::string("unexpected argument: ") + argv[optind + 1]);
    }
    // Absolute: a daemon leaves this directory, and unmounts by the name.
    line.mount_point = absolute(argv[optind]);
    build_description(&line);
    return line;
}

} // namespace hypfs_emu
