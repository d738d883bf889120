// SPDX-License-Identifier: MIT
// varnok-snapshot: prints consistent snapshots of the s390 hypervisor
// filesystem's CPU times, once or at intervals with busy shares.
#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "columns.h"
#include "demo.h"
#include "diagnose.h"
#include "hypervisor_snapshot.h"
#include "rates.h"
#include "render.h"
#include "snapshot.h"

namespace varnok::tool {

namespace {

inline constexpr const char PROGRAM[] = "varnok-snapshot";
inline constexpr int EXIT_USAGE = 2;
// The filesystem refuses a second refresh within one second.
inline constexpr double MIN_INTERVAL = 1.0;
inline constexpr double MAX_INTERVAL = 366.0 * 86400;
inline constexpr long NANOSECONDS = 1000000000L;

struct Options {
    OutputOptions output;
    std::optional<std::string> columns;
    std::optional<std::string> root;
    std::optional<double> interval;
    long count = 0; // with an interval, 0: until interrupted
    bool demo = false;
};

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) {
    stop_requested = 1;
}

void usage() {
    std::printf("\nUsage:\n"
                " %s [options] [ROOT]\n"
                "\n"
                "Print a consistent snapshot of the CPU times that the s390 hypervisor\n"
                "filesystem mounted at ROOT publishes (default: its mount point from\n"
                "/etc/mtab, else /sys/hypervisor).\n"
                "\n"
                "Options:\n"
                " -J, --json             use JSON output format\n"
                " -r, --raw              use raw output format\n"
                " -n, --noheadings       don't print headings\n"
                " -o, --output <list>    output columns; a list starting with + extends\n"
                "                          the default columns\n"
                " -i, --interval <secs>  take a snapshot every <secs> seconds (at least 1)\n"
                "                          and show busy shares\n"
                " -c, --count <n>        stop after <n> snapshots (implies --interval 1)\n"
                "     --demo             snapshot a demonstration LPAR tree instead\n"
                "\n"
                " -h, --help             display this help\n"
                " -V, --version          display version\n"
                "\n"
                "Available output columns:\n",
                PROGRAM);
    for (const ColumnInfo &info : all_columns()) {
        std::printf(" %10s  %s\n", info.name, info.help);
    }
    std::printf("\nFor more details see %s(1).\n", PROGRAM);
}

double parse_interval(const char *text) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value)) {
        throw UsageError(std::string("invalid interval: ") + text);
    }
    if (value < MIN_INTERVAL || value > MAX_INTERVAL) {
        throw UsageError(std::string("interval out of range (1 to 31622400 seconds): ") + text);
    }
    return value;
}

long parse_count(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > INT_MAX) {
        throw UsageError(std::string("invalid count: ") + text);
    }
    return value;
}

// Returns nothing when the program has already answered (--help, --version).
std::optional<Options> parse_options(int argc, char **argv) {
    enum { OPTION_DEMO = CHAR_MAX + 1 };
    static const struct option long_options[] = {
        {"json", no_argument, nullptr, 'J'},           {"raw", no_argument, nullptr, 'r'},
        {"noheadings", no_argument, nullptr, 'n'},     {"output", required_argument, nullptr, 'o'},
        {"interval", required_argument, nullptr, 'i'}, {"count", required_argument, nullptr, 'c'},
        {"demo", no_argument, nullptr, OPTION_DEMO},   {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
    };
    Options options;
    bool json = false;
    bool raw = false;
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, "+:Jrno:i:c:hV", long_options, nullptr)) != -1) {
        switch (option) {
        case 'J':
            json = true;
            break;
        case 'r':
            raw = true;
            break;
        case 'n':
            options.output.noheadings = true;
            break;
        case 'o':
            options.columns = optarg;
            break;
        case 'i':
            options.interval = parse_interval(optarg);
            break;
        case 'c':
            options.count = parse_count(optarg);
            break;
        case OPTION_DEMO:
            options.demo = true;
            break;
        case 'h':
            usage();
            return std::nullopt;
        case 'V':
            std::printf("%s from libvarnok %s\n", PROGRAM, VARNOK_VERSION);
            return std::nullopt;
        case ':':
            throw UsageError(std::string("option requires an argument: ") + argv[optind - 1]);
        default:
            throw UsageError(optopt != 0
                                 ? std::string("invalid option: -") + static_cast<char>(optopt)
                                 : std::string("invalid option: ") + argv[optind - 1]);
        }
    }
    if (json && raw) {
        throw UsageError("--json and --raw are mutually exclusive");
    }
    options.output.format = json ? Format::json : (raw ? Format::raw : Format::tree);
    if (optind < argc) {
        options.root = argv[optind++];
    }
    if (optind < argc) {
        throw UsageError(std::string("unexpected argument: ") + argv[optind]);
    }
    if (options.demo && options.root) {
        throw UsageError("--demo takes no ROOT");
    }
    if (options.count != 0 && !options.interval) {
        options.interval = MIN_INTERVAL;
    }
    const auto defaults = default_columns(json, options.interval.has_value());
    options.output.columns = options.columns ? parse_columns(*options.columns, defaults) : defaults;
    return options;
}

// Waits the given seconds. false when a signal asked the program to stop.
bool pause(double seconds) {
    const double whole = std::floor(seconds);
    struct timespec remaining {
        static_cast<time_t>(whole), static_cast<long>((seconds - whole) * NANOSECONDS)
    };
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR || stop_requested != 0) {
            break;
        }
    }
    return stop_requested == 0;
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGHUP, &action, nullptr);
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away makes the next write fail instead.
    (void)signal(SIGPIPE, SIG_IGN);
}

int failure(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    return EXIT_FAILURE;
}

int run(const Options &options) {
    std::optional<DemoTree> demo;
    if (options.demo) {
        demo.emplace();
    }
    const std::string root = demo           ? demo->root()
                             : options.root ? *options.root
                                            : std::string(get_hypervisor_rootpath());
    const bool repeat = options.interval.has_value();
    const long count = repeat ? options.count : 1;
    // A signal ends the program at the next pause, or after the one
    // snapshot, so that the demonstration tree is always removed.
    if (repeat || demo) {
        install_stop_handlers();
    }
    const Samples none;
    Samples previous;
    for (long taken = 0; count == 0 || taken < count; ++taken) {
        if (taken > 0) {
            if (!pause(*options.interval)) {
                break;
            }
            if (demo) {
                demo->advance();
            }
        }
        Snapshot snapshot(get_hypervisor_info(root.c_str()));
        if (!snapshot && repeat) {
            // The filesystem may have been busy: one more try a second later.
            if (!pause(MIN_INTERVAL)) {
                break;
            }
            if (demo) {
                demo->advance();
            }
            snapshot.reset(get_hypervisor_info(root.c_str()));
        }
        if (!snapshot) {
            return failure(diagnose_failure(root));
        }
        if (demo) {
            mark_demo_hypervisor(*snapshot);
        }
        if (taken > 0 && options.output.format != Format::json) {
            std::putchar('\n');
        }
        const Interval interval(taken > 0 ? previous : none, snapshot->stamp);
        if (!print_snapshot(*snapshot, options.output, repeat ? &interval : nullptr, stdout)) {
            // A closed pipe needs no message: the reader is gone.
            const int error = errno;
            return error == EPIPE
                       ? EXIT_FAILURE
                       : failure(std::string("cannot write the output: ") + std::strerror(error));
        }
        if (repeat) {
            previous = collect_samples(snapshot.get());
        }
    }
    return EXIT_SUCCESS;
}

} // namespace

} // namespace varnok::tool

int main(int argc, char **argv) {
    using namespace varnok::tool;
    (void)std::setlocale(LC_ALL, "");
    try {
        const std::optional<Options> options = parse_options(argc, argv);
        if (!options) {
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        return run(*options);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                     error.what(), PROGRAM);
        return EXIT_USAGE;
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "%s: cannot build the demonstration tree: %s\n", PROGRAM,
                     error.what());
        return EXIT_FAILURE;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
        return EXIT_FAILURE;
    }
}
