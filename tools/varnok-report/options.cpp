// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "command_line.h"

namespace varnok::report {

namespace {

using tool::UsageError;

// Turns argv into an Options value, or prints the help or version and returns nothing.
// parse_options() drives getopt_long and hands each option to take_option(), which stores it at
// once or throws UsageError. Rules that span several options are checked after the loop, when the
// order in which they were given no longer matters. The column list also waits until then as raw
// text in Parsed. Times and steps go through parse_time() and parse_step(), which return nothing
// for bad text and leave the message to their callers.
inline constexpr long MAX_STEP = 366L * 86400;
inline constexpr long MAX_TOP = 1000;
inline constexpr long MAX_WIDTH = 100000;

// The arguments after the text fill its %s in order: the program's name, then the history
// directory twice. The columns are listed from all_columns(), so a new column shows up here
// without a change to the text.
void usage() {
    std::printf("\nUsage:\n"
                " %s [options] [FILE|DIR...]\n"
                "\n"
                "Summarize recordings of the s390 hypervisor filesystem: per hypervisor its\n"
                "span, gaps and counter resets, per CPU pool the used CPUs (average,\n"
                "percentiles, maximum) and headroom, the top consumers, and per partition\n"
                "or z/VM guest its busy CPUs. A directory stands for its files; with no\n"
                "FILE, today's file of the history directory (%s).\n"
                "\n"
                "Options:\n"
                " -f, --from <time>      leave out what was recorded before <time>\n"
                " -t, --to <time>        leave out what was recorded after <time>\n"
                "                          (YYYY-MM-DD[ HH:MM[:SS]], HH:MM[:SS] today,\n"
                "                          or @SECONDS since the epoch)\n"
                " -s, --step <step>      figures over whole steps (30s, 15m, 1h, 1d)\n"
                "                          instead of the recorded intervals\n"
                " -N, --top <n>          the top <n> consumers of each pool (default 5)\n"
                " -o, --output <list>    columns of the partitions and guests; a list\n"
                "                          starting with + extends the default columns\n"
                " -J, --json             use JSON output format\n"
                "     --csv              one CSV row per step (or interval) per series\n"
                "     --html <file>      also write an HTML page with charts to <file>\n"
                "     --svg <file>       also write one chart (see --chart) to <file>\n"
                "     --chart <pool>     the chart of --svg: a pool's type, or guests\n"
                " -w, --width <num>      fit the notes into <num> columns (default 80)\n"
                "     --history <dir>    the daily recordings (default %s)\n"
                "\n"
                " -h, --help             display this help\n"
                " -V, --version          display version\n"
                "\n"
                "Available output columns:\n",
                PROGRAM, HISTORY_DIR, HISTORY_DIR);
    for (const ColumnInfo &info : all_columns()) {
        std::printf(" %-8s  %s\n", info.name, info.help);
    }
    std::printf("\nFor more details see %s(1).\n", PROGRAM);
}

enum LongOption {
    // Values start above CHAR_MAX so that an option without a short form cannot collide with a
    // letter in the switch of take_option().
    OPTION_CSV = CHAR_MAX + 1,
    OPTION_HTML,
    OPTION_SVG,
    OPTION_CHART,
    OPTION_HISTORY
};

const struct option LONG_OPTIONS[] = {
    {"from", required_argument, nullptr, 'f'},
    {"to", required_argument, nullptr, 't'},
    {"step", required_argument, nullptr, 's'},
    {"top", required_argument, nullptr, 'N'},
    {"output", required_argument, nullptr, 'o'},
    {"json", no_argument, nullptr, 'J'},
    {"csv", no_argument, nullptr, OPTION_CSV},
    {"html", required_argument, nullptr, OPTION_HTML},
    {"svg", required_argument, nullptr, OPTION_SVG},
    {"chart", required_argument, nullptr, OPTION_CHART},
    {"width", required_argument, nullptr, 'w'},
    {"history", required_argument, nullptr, OPTION_HISTORY},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

long time_option(const char *text, const char *what) {
    // The current time is needed because a bare HH:MM means today.
    const std::optional<long> time = parse_time(text, static_cast<long>(std::time(nullptr)));
    if (!time) {
        throw UsageError(std::string("invalid ") + what + " time: " + text);
    }
    return *time;
}

struct Parsed {
    Options options;
    int formats = 0;
    // Points into argv, which outlives the parsing; null when --output was not given.
    const char *columns = nullptr;
};

void take_option(int option, char **argv, Parsed &parsed) {
    Options &options = parsed.options;
    switch (option) {
    case 'f':
        options.from = time_option(optarg, "--from");
        break;
    case 't':
        options.to = time_option(optarg, "--to");
        break;
    case 's': {
        const std::optional<long> step = parse_step(optarg);
        if (!step) {
            throw UsageError(std::string("invalid step (1s to 366d): ") + optarg);
        }
        options.step = *step;
        break;
    }
    case 'N':
        options.top = static_cast<size_t>(tool::whole_option(optarg, "top count", 1, MAX_TOP));
        break;
    case 'o':
        parsed.columns = optarg;
        break;
    case 'J':
        options.format = Format::json;
        ++parsed.formats;
        break;
    case OPTION_CSV:
        options.format = Format::csv;
        ++parsed.formats;
        break;
    case OPTION_HTML:
        options.html = optarg;
        break;
    case OPTION_SVG:
        options.svg = optarg;
        break;
    case OPTION_CHART:
        options.chart = optarg;
        break;
    case 'w':
        options.width = static_cast<size_t>(tool::whole_option(optarg, "width", 1, MAX_WIDTH));
        break;
    case OPTION_HISTORY:
        options.history = optarg;
        break;
    default:
        // Reached for what getopt_long rejects: ':' for a missing argument and '?' for an unknown
        // option.
        throw tool::option_error(option, argv);
    }
}

} // namespace

std::optional<long> parse_step(const std::string &text) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol would take a leading sign, so it is refused by hand; a value below 1 rules out a step
    // of 0, which in Options stands for the recorded intervals.
    if (end == text.c_str() || errno != 0 || value < 1 || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    long unit = 1;
    // What follows the digits must be one whole unit: "15m" leaves "m" and gives 15 * 60 = 900,
    // while "15min" is refused.
    const std::string suffix = end;
    if (suffix == "m") {
        unit = 60;
    } else if (suffix == "h") {
        unit = 3600;
    } else if (suffix == "d") {
        unit = 86400;
    } else if (!suffix.empty() && suffix != "s") {
        return std::nullopt;
    }
    // Dividing the limit instead of multiplying the value avoids an overflow. For days the bound
    // is 31622400 / 86400 = 366, so "366d" passes and "367d" does not.
    if (value > MAX_STEP / unit) {
        return std::nullopt;
    }
    return value * unit;
}

std::optional<long> parse_time(const std::string &text, long now) {
    if (!text.empty() && text[0] == '@') {
        char *end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str() + 1, &end, 10);
        // Refuses "@" without digits, text after the number as in "@12x", and a number too large
        // for long. A negative number is accepted.
        if (end == text.c_str() + 1 || *end != '\0' || errno != 0) {
            return std::nullopt;
        }
        return value;
    }
    const time_t today = now;
    struct tm parts {};
    if (localtime_r(&today, &parts) == nullptr) {
        return std::nullopt;
    }
    // Today at midnight is the base: a format without a date keeps today's date, and one without a
    // time keeps 00:00:00.
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    for (const char *format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M",
                               "%Y-%m-%dT%H:%M", "%Y-%m-%d", "%H:%M:%S", "%H:%M"}) {
        // Each format starts from a fresh copy, since a failed strptime may have filled in some
        // fields already. For "08:30" only the last format fits, which puts hour 8 and minute 30
        // on today's date.
        struct tm parsed = parts;
        const char *end = strptime(text.c_str(), format, &parsed);
        // The format must use up the whole text; "2024-05-01 10:30" also begins with a plain date,
        // but the rest would be left over there.
        if (end != nullptr && *end == '\0') {
            // The copied flag tells whether daylight saving holds now; -1 lets mktime work it out
            // for the date that was given.
            parsed.tm_isdst = -1;
            const time_t time = mktime(&parsed);
            if (time == static_cast<time_t>(-1)) {
                return std::nullopt;
            }
            return static_cast<long>(time);
        }
    }
    return std::nullopt;
}

std::optional<Options> parse_options(int argc, char **argv) {
    Parsed parsed;
    // With opterr at 0 and the leading colon in the option string, getopt_long prints nothing
    // itself, and the errors go through take_option().
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, ":f:t:s:N:o:Jw:hV", LONG_OPTIONS, nullptr)) != -1) {
        // Help and version answer at once: later options are not looked at, but a bad one before
        // them has already thrown.
        if (option == 'h') {
            usage();
            return std::nullopt;
        }
        if (option == 'V') {
            tool::print_version(PROGRAM);
            return std::nullopt;
        }
        take_option(option, argv, parsed);
    }
    Options &options = parsed.options;
    if (parsed.formats > 1) {
        throw UsageError("--json and --csv are mutually exclusive");
    }
    // Equal times are allowed and leave a span of one second, since both ends are included.
    if (options.from && options.to && *options.to < *options.from) {
        throw UsageError("--to is before --from");
    }
    if (options.chart && !options.svg) {
        throw UsageError("--chart needs --svg");
    }
    if (parsed.columns != nullptr) {
        // Without --output, options.columns stays empty. The defaults matter for a list that
        // starts with +, which extends them.
        std::vector<Column> defaults = lpar_columns();
        options.columns = tool::parse_column_list(parsed.columns, all_columns(), defaults);
    }
    // getopt_long by default moves the operands behind the options, so those from optind on are
    // the files and directories.
    for (int i = optind; i < argc; ++i) {
        options.inputs.emplace_back(argv[i]);
    }
    return options;
}

} // namespace varnok::report
