// SPDX-License-Identifier: MIT
// varnok-exporter: serves the s390 hypervisor filesystem's CPU times as
// Prometheus metrics over HTTP, or writes them for node_exporter's textfile
// collector.
#include <getopt.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "backfill.h"
#include "command_line.h"
#include "sampler.h"
#include "server.h"
#include "textfile.h"
#include "web_config.h"

namespace varnok::exporter {

using tool::option_error;
using tool::print_version;
using tool::report_usage_error;
using tool::root_operand;
using tool::UsageError;

namespace {

// Parses the command line and runs one of three modes: printing a recording, writing a textfile,
// or serving HTTP until a stop signal arrives. Options are collected first and checked together
// afterwards, so their order does not matter. The two modes that take snapshots share one Sampler,
// created only after the stop signals are blocked, and they end by returning, so that destructors
// run. Errors travel as exceptions to main, which turns them into a message and an exit status.
inline constexpr const char PROGRAM[] = "varnok-exporter";
// Differs from EXIT_FAILURE, so that a script can tell a wrong command line from a failure at run
// time.
inline constexpr int EXIT_USAGE = 2;
inline constexpr const char DEFAULT_LISTEN[] = "127.0.0.1:9815";
inline constexpr double MAX_INTERVAL = 86400.0;
// Descriptors beyond the connections: listening sockets, the tree's walk,
// epoll, logs.
inline constexpr rlim_t SPARE_DESCRIPTORS = 64;

// What the command line asked for. An empty optional means that the option was not given, which
// check_options relies on to find options that do not go together.
struct Options {
    std::optional<std::string> root;
    bool demo = false;
    // Stays empty until check_options has run, which adds the default address and copies the list
    // into server.listen.
    std::vector<std::string> listen;
    std::optional<std::string> web_config;
    std::optional<std::string> textfile;
    std::optional<double> interval;
    ServerOptions server;
    std::optional<std::string> backfill; // the recording to print
    TargetLabels labels;                 // on every sample it prints
};

void usage() {
    // The arguments below must keep the order of the placeholders in the text. The limits are
    // taken from a default ServerOptions, so the help follows when a default changes.
    std::printf("\nUsage:\n"
                " %s [options] [ROOT]\n"
                "\n"
                "Serve the CPU times that the s390 hypervisor filesystem mounted at ROOT\n"
                "publishes (default: its mount point from /etc/mtab, else /sys/hypervisor)\n"
                "as Prometheus metrics at /metrics, or write them to a file for\n"
                "node_exporter's textfile collector.\n"
                "\n"
                "Options:\n"
                " -l, --web.listen-address <addr:port>\n"
                "                            listen there (repeatable; IPv6 as [addr]:port;\n"
                "                              default %s; also --listen)\n"
                "     --web.config.file <file>\n"
                "                            TLS, client certificates and basic\n"
                "                              authentication, in the web configuration\n"
                "                              format of Prometheus exporters (also\n"
                "                              --web-config)\n"
                "     --max-connections <n>  connections at once (default %u)\n"
                "     --max-client-connections <n>\n"
                "                            connections at once from one client address\n"
                "                              (default %u)\n"
                "     --header-timeout <secs>\n"
                "                            close a connection whose request's headers\n"
                "                              have not all come in that long (default %u)\n"
                "     --timeout <secs>       close connections idle that long (default %u)\n"
                " -t, --textfile <dir>       write <dir>/%s instead of serving HTTP\n"
                " -i, --interval <secs>      with --textfile: write every <secs> seconds\n"
                "                              (at least 1) instead of once\n"
                "     --demo                 serve a demonstration LPAR tree instead\n"
                "     --backfill <file>      print a recording made by varnok-snapshot as\n"
                "                              timestamped OpenMetrics, for promtool's\n"
                "                              create-blocks-from openmetrics, and exit\n"
                "     --label <name=value>   with --backfill: give every sample this label\n"
                "                              (repeatable; default instance=the recording's\n"
                "                              host, job=%s; an empty value drops it)\n"
                "\n"
                " -h, --help                 display this help\n"
                " -V, --version              display version\n"
                "\n"
                "For more details see %s(1).\n",
                PROGRAM, DEFAULT_LISTEN, ServerOptions{}.max_connections,
                ServerOptions{}.max_per_client, ServerOptions{}.header_timeout,
                ServerOptions{}.timeout, TEXTFILE_NAME, DEFAULT_JOB, PROGRAM);
}

// A whole number of an option, from low to high. Throws UsageError.
unsigned whole_number(const char *text, const char *what, unsigned low, unsigned high,
                      const char *unit = "") {
    // The bounds are unsigned themselves, so a value between them survives the cast.
    return static_cast<unsigned>(tool::whole_option(text, what, low, high, unit));
}

// The long options without a short one.
enum {
    // Starts above every char value, so that no long option can be mistaken for the character of a
    // short one in the value getopt_long returns.
    OPTION_DEMO = CHAR_MAX + 1,
    OPTION_WEB_CONFIG,
    OPTION_MAX_CONNECTIONS,
    OPTION_TIMEOUT,
    OPTION_CLIENT_CONNECTIONS,
    OPTION_HEADER_TIMEOUT,
    OPTION_BACKFILL,
    OPTION_LABEL,
};
// The toolkit's names first, then the older ones kept as aliases.
const struct option LONG_OPTIONS[] = {
    {"web.listen-address", required_argument, nullptr, 'l'},
    {"listen", required_argument, nullptr, 'l'},
    {"web.config.file", required_argument, nullptr, OPTION_WEB_CONFIG},
    {"web-config", required_argument, nullptr, OPTION_WEB_CONFIG},
    {"max-connections", required_argument, nullptr, OPTION_MAX_CONNECTIONS},
    {"max-client-connections", required_argument, nullptr, OPTION_CLIENT_CONNECTIONS},
    {"header-timeout", required_argument, nullptr, OPTION_HEADER_TIMEOUT},
    {"timeout", required_argument, nullptr, OPTION_TIMEOUT},
    {"textfile", required_argument, nullptr, 't'},
    {"interval", required_argument, nullptr, 'i'},
    {"demo", no_argument, nullptr, OPTION_DEMO},
    {"backfill", required_argument, nullptr, OPTION_BACKFILL},
    {"label", required_argument, nullptr, OPTION_LABEL},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// A number that sets one of the server's limits; false for other options.
bool server_option(ServerOptions &server, int option) {
    switch (option) {
    case OPTION_MAX_CONNECTIONS:
        server.max_connections = whole_number(optarg, "connection limit", 1, 1000000);
        return true;
    case OPTION_CLIENT_CONNECTIONS:
        server.max_per_client = whole_number(optarg, "connection limit per client", 1, 1000000);
        return true;
    case OPTION_HEADER_TIMEOUT:
        server.header_timeout = whole_number(optarg, "header timeout", 1, 3600, "seconds");
        return true;
    case OPTION_TIMEOUT:
        server.timeout = whole_number(optarg, "timeout", 1, 3600, "seconds");
        return true;
    default:
        // Not a limit: parse_options goes on to its own switch with the same option.
        return false;
    }
}

// The options that go together, and the default address.
void check_options(Options &options) {
    // An --interval needs no mention here: without --textfile it is refused further down, and with
    // --textfile this check already fails.
    if (options.backfill && (options.demo || options.root || options.textfile ||
                             !options.listen.empty() || options.web_config)) {
        throw UsageError("--backfill only prints the recording: it takes no ROOT, --demo, "
                         "--textfile, --web.listen-address or --web.config.file");
    }
    if (!options.labels.empty() && !options.backfill) {
        throw UsageError("--label goes with --backfill");
    }
    if (options.interval && !options.textfile) {
        throw UsageError("--interval goes with --textfile");
    }
    if (options.textfile && (!options.listen.empty() || options.web_config)) {
        throw UsageError(
            "--textfile serves no HTTP: it takes no --web.listen-address or --web.config.file");
    }
    // Filled in only after the checks above, which take a non-empty list as a sign that an address
    // was given. Added earlier, the default would make every --backfill and --textfile run fail.
    // From here on the list has at least one entry, and fit_descriptors divides by its size.
    if (options.listen.empty()) {
        options.listen.emplace_back(DEFAULT_LISTEN);
    }
    options.server.listen = options.listen;
}

// Gives nothing when --help or --version has been printed and the program should end; throws
// UsageError for a wrong command line.
std::optional<Options> parse_options(int argc, char **argv) {
    Options options;
    // Keeps getopt_long from printing its own messages. The colon that opens the option string
    // makes it return ':' for a missing argument and '?' for an unknown option; both reach the
    // default case, where option_error gets the code.
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, ":l:t:i:hV", LONG_OPTIONS, nullptr)) != -1) {
        if (server_option(options.server, option)) {
            continue;
        }
        switch (option) {
        case 'l':
            // Each -l adds an address, while a repeated --textfile, --interval or
            // --web.config.file replaces the value given before.
            options.listen.emplace_back(optarg);
            break;
        case OPTION_WEB_CONFIG:
            options.web_config = optarg;
            break;
        case 't':
            options.textfile = optarg;
            break;
        case 'i':
            options.interval = tool::seconds_option(optarg, "interval", MAX_INTERVAL);
            break;
        case OPTION_DEMO:
            options.demo = true;
            break;
        case OPTION_BACKFILL:
            options.backfill = optarg;
            break;
        case OPTION_LABEL:
            add_target_label(options.labels, optarg);
            break;
        case 'h':
            // Takes effect as soon as it is met: an error in an earlier option is still reported,
            // but later options, the operand and the combinations are not looked at.
            usage();
            return std::nullopt;
        case 'V':
            print_version(PROGRAM);
            return std::nullopt;
        default:
            throw option_error(option, argv);
        }
    }
    // Read after the loop, when --demo is known wherever it stood on the command line.
    options.root = root_operand(argc, argv, options.demo);
    check_options(options);
    return options;
}

// Signals that end the program, blocked in every thread and taken by the
// main thread alone, so that the demonstration tree is always removed.
sigset_t stop_signals() {
    // The same set is blocked in run and waited for by sigtimedwait or sigwait, which need their
    // signals blocked. SIGHUP ends the program like the others; it does not reload anything.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// Room for the connections: the soft limit of descriptors raised as far as
// the hard one allows, and the connection limit lowered to what fits.
void fit_descriptors(ServerOptions &server) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // The limit is read back after the attempt, so that the sums below use what is really in force
    // even if the raise was refused.
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t addresses = server.listen.size();
    // Past this check the division below gives at least EVICTION_ROOM + 1, so the unsigned
    // subtraction cannot wrap around. With no limit at all there is nothing to fit.
    if (limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur <= SPARE_DESCRIPTORS + addresses * (EVICTION_ROOM + 1)) {
        return;
    }
    // Each address gets an equal share, less the room for evictions. With a limit of 1024 and two
    // addresses that is (1024 - 64) / 2 = 480 descriptors, less EVICTION_ROOM; the result is
    // compared with the connection limit, which counts per address.
    const rlim_t room = (limit.rlim_cur - SPARE_DESCRIPTORS) / addresses - EVICTION_ROOM;
    if (room < server.max_connections) {
        (void)std::fprintf(stderr,
                           "%s: only %llu connections per address fit the limit of open files\n",
                           PROGRAM, static_cast<unsigned long long>(room));
        // Only ever lowers the limit that was asked for. The server is constructed from these
        // options afterwards.
        server.max_connections = static_cast<unsigned>(room > 0 ? room : 1);
    }
}

int run_textfile(Sampler &sampler, const Options &options, const sigset_t &signals) {
    Textfile textfile(sampler, *options.textfile);
    // A single run tells its outcome by the exit status; with an interval the status is success
    // once a stop signal ends the loop.
    if (!options.interval) {
        return textfile.update() ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // Splits the seconds into the two parts of a timespec: 2.5 becomes 2 seconds and 500000000
    // nanoseconds.
    const double whole = std::floor(*options.interval);
    const struct timespec pause {
        static_cast<time_t>(whole), static_cast<long>((*options.interval - whole) * 1e9)
    };
    // A directory that cannot be written at the start ends the program; one
    // that fails later (a full disk, a directory being replaced) may recover:
    // the loop goes on, as it does after a failed snapshot.
    (void)textfile.update();
    for (;;) {
        struct timespec rest = pause;
        // Serves as both the pause and the wait for a stop signal. A signal returns its number and
        // ends the loop; a pause that runs out returns -1 and leads to the next write.
        if (sigtimedwait(&signals, nullptr, &rest) >= 0) {
            return EXIT_SUCCESS;
        }
        // Only system errors are survived; another exception leaves the loop and ends the program
        // through main.
        try {
            (void)textfile.update();
        } catch (const std::system_error &error) {
            (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
        }
    }
}

int run_server(Sampler &sampler, const WebConfig &web, Options &options, const sigset_t &signals) {
    // Must come before the server is constructed, which takes its limits from these options.
    fit_descriptors(options.server);
    const Server server(sampler, web, options.web_config, options.server);
    for (const std::string &url : server.urls()) {
        (void)std::fprintf(stderr, "%s: serving %s\n", PROGRAM, url.c_str());
    }
    int signal = 0;
    // The main thread has nothing else to do while the server works. A failed wait is tried again;
    // returning destroys the server.
    while (sigwait(&signals, &signal) != 0) {
    }
    return EXIT_SUCCESS;
}

int run(Options &options) {
    // Read before the stop signals are blocked: nothing to clean up yet.
    WebConfig web;
    // A file that cannot be loaded ends the program through the exception, while warnings are
    // printed and the start goes on.
    if (options.web_config) {
        web = load_web_config(*options.web_config);
        for (const std::string &warning : web.warnings) {
            (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, warning.c_str());
        }
    }
    // Blocked before the sampler and the server exist, because a new thread inherits the mask of
    // the one that creates it. A thread started earlier could still take a stop signal, and the
    // process would end without running destructors.
    const sigset_t signals = stop_signals();
    (void)pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away makes the next write fail instead.
    (void)std::signal(SIGPIPE, SIG_IGN);
    Sampler sampler(options.demo, options.root);
    // The textfile and the server are local to the functions called here, so the sampler they
    // refer to outlives them.
    return options.textfile ? run_textfile(sampler, options, signals)
                            : run_server(sampler, web, options, signals);
}

} // namespace

} // namespace varnok::exporter

int main(int argc, char **argv) {
    using namespace varnok::exporter;
    (void)std::setlocale(LC_ALL, "");
    try {
        std::optional<Options> options = parse_options(argc, argv);
        if (!options) {
            // The help or version text may still be buffered; flushing here turns a failed write,
            // such as to a full disk, into a failing exit status.
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        // Handled before run, so printing a recording creates no sampler or server and leaves the
        // stop signals at their usual effect.
        if (options->backfill) {
            return backfill(*options->backfill, options->labels, stdout);
        }
        return run(*options);
    } catch (const UsageError &error) {
        // Reached from the parsing of single options as well as from the check of their
        // combinations.
        report_usage_error(PROGRAM, error);
        return EXIT_USAGE;
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error.what());
        return EXIT_FAILURE;
    }
}
