// SPDX-License-Identifier: MIT
// varnok-snapshot: prints consistent snapshots of the s390 hypervisor
// filesystem's CPU times, once or at intervals with busy shares.
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "columns.h"
#include "messages.h"
#include "recording_writer.h"
#include "render.h"
#include "source.h"
#include "stop.h"

namespace varnok::tool {

namespace {

// Turns the command line into checked options, then takes snapshots in a loop and prints them or
// appends them to a recording. main calls parse_options, which collects options one by one and
// afterwards checks them against each other, and hands the result to run. run owns the source and
// the recording for the length of the loop, so both are gone before main ends the process. Bad
// usage travels as a UsageError up to main, while failures of single snapshots are handled inside
// the loop and only show in the exit status.
inline constexpr const char PROGRAM[] = "varnok-snapshot";
// Differs from EXIT_FAILURE, so that a script can tell a wrong command line from a failed
// snapshot.
inline constexpr int EXIT_USAGE = 2;
// 366 days in seconds, 31622400.
inline constexpr double MAX_INTERVAL = 366.0 * 86400;
inline constexpr long MAX_WIDTH = 100000;

// The defaults here describe a run without options: one snapshot, printed, with retries while the
// filesystem is busy.
struct Options {
    OutputOptions output;
    std::optional<std::string> root;
    std::optional<double> interval;
    std::optional<std::string> record; // the recording to append to
    long count = 0;                    // with an interval, 0: until interrupted
    bool demo = false;
    bool wait = true;
};

void usage() {
    // The text is a printf format with a single conversion, for the program's name; a percent sign
    // added to it has to be doubled.
    std::printf("\nUsage:\n"
                " %s [options] [ROOT]\n"
                "\n"
                "Print a consistent snapshot of the CPU times that the s390 hypervisor\n"
                "filesystem mounted at ROOT publishes (default: its mount point from\n"
                "/etc/mtab, else /sys/hypervisor).\n"
                "\n"
                "Options:\n"
                " -J, --json             use JSON output format (one line per snapshot\n"
                "                          with --interval)\n"
                " -P, --pairs            use key=\"value\" output format\n"
                " -r, --raw              use raw output format\n"
                " -l, --list             use list format output (no tree)\n"
                " -n, --noheadings       don't print headings\n"
                " -o, --output <list>    output columns; a list starting with + extends\n"
                "                          the default columns\n"
                "     --output-all       output all columns\n"
                " -x, --sort <column>    sort the rows by the column\n"
                "     --reverse          sort in reverse order\n"
                " -u, --microseconds     print times as exact microseconds\n"
                " -w, --width <num>      fit the output into <num> columns\n"
                " -i, --interval <secs>  take a snapshot every <secs> seconds (at least 1)\n"
                "                          and show busy shares over the interval\n"
                " -c, --count <n>        stop after <n> snapshots (implies --interval 1)\n"
                "     --record <file>    append the snapshots to a recording instead of\n"
                "                          printing them (compressed for .gz and .zst);\n"
                "                          see docs/RECORDING.md\n"
                "     --no-wait          fail at once when the filesystem is busy, instead\n"
                "                          of trying again in the next seconds\n"
                "     --demo             snapshot a demonstration LPAR tree instead\n"
                "\n"
                " -h, --help             display this help\n"
                " -V, --version          display version\n"
                "\n"
                "Available output columns:\n",
                PROGRAM);
    for (const ColumnInfo &info : all_columns()) {
        // Names and help go in as arguments, so the percent signs in some help texts are harmless.
        // The width 14 fits the longest names, such as SAMPLECPUDELAY.
        std::printf(" %-14s  %s\n", info.name, info.help);
    }
    std::printf("\nFor more details see %s(1).\n", PROGRAM);
}

// The width of the terminal on standard output, 0 when it is none.
size_t terminal_width() {
    struct winsize size {};
    if (isatty(STDOUT_FILENO) == 0 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    // A terminal that does not know its size can report 0 here, which then counts as no terminal.
    return size.ws_col;
}

// Values above CHAR_MAX cannot collide with the letters of the short options, nor with the '?' and
// ':' that getopt_long returns for errors.
enum LongOption {
    OPTION_DEMO = CHAR_MAX + 1,
    OPTION_OUTPUT_ALL,
    OPTION_REVERSE,
    OPTION_NO_WAIT,
    OPTION_RECORD
};

// With a null flag pointer getopt_long returns the last member, so a long option and its letter
// reach the same case in take_option. The entry of zeros ends the array and must stay last.
const struct option LONG_OPTIONS[] = {
    {"json", no_argument, nullptr, 'J'},
    {"pairs", no_argument, nullptr, 'P'},
    {"raw", no_argument, nullptr, 'r'},
    {"list", no_argument, nullptr, 'l'},
    {"noheadings", no_argument, nullptr, 'n'},
    {"output", required_argument, nullptr, 'o'},
    {"output-all", no_argument, nullptr, OPTION_OUTPUT_ALL},
    {"sort", required_argument, nullptr, 'x'},
    {"reverse", no_argument, nullptr, OPTION_REVERSE},
    {"microseconds", no_argument, nullptr, 'u'},
    {"width", required_argument, nullptr, 'w'},
    {"interval", required_argument, nullptr, 'i'},
    {"count", required_argument, nullptr, 'c'},
    {"no-wait", no_argument, nullptr, OPTION_NO_WAIT},
    {"record", required_argument, nullptr, OPTION_RECORD},
    {"demo", no_argument, nullptr, OPTION_DEMO},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The options as they are read, before they are checked together.
struct Parsed {
    Options options;
    // Counts options, not distinct formats: --json given twice makes 2 as well.
    int formats = 0; // format options given
};

void choose_format(Format format, Parsed &parsed) {
    parsed.options.output.format = format;
    ++parsed.formats;
}

// One option of how the table looks, into output; false for another option.
bool take_output_option(int option, OutputOptions &output) {
    switch (option) {
    case 'l':
        output.tree = false;
        break;
    case 'n':
        output.noheadings = true;
        break;
    case 'o':
        output.columns.list = optarg;
        break;
    case OPTION_OUTPUT_ALL:
        output.columns.all = true;
        break;
    case 'x':
        output.sort = parse_column(optarg);
        break;
    case OPTION_REVERSE:
        output.reverse = true;
        break;
    case 'u':
        output.microseconds = true;
        break;
    case 'w':
        output.width = static_cast<size_t>(whole_option(optarg, "width", 1, MAX_WIDTH));
        break;
    default:
        return false;
    }
    return true;
}

// One option that getopt_long returned; false when the program has
// answered (--help, --version). Throws UsageError.
bool take_option(int option, char **argv, Parsed &parsed) {
    if (take_output_option(option, parsed.options.output)) {
        return true;
    }
    switch (option) {
    case 'J':
        choose_format(Format::json, parsed);
        break;
    case 'P':
        choose_format(Format::pairs, parsed);
        break;
    case 'r':
        choose_format(Format::raw, parsed);
        break;
    case 'i':
        parsed.options.interval = seconds_option(optarg, "interval", MAX_INTERVAL);
        break;
    case 'c':
        parsed.options.count = whole_option(optarg, "count", 1, INT_MAX);
        break;
    case OPTION_NO_WAIT:
        parsed.options.wait = false;
        break;
    case OPTION_RECORD:
        parsed.options.record = optarg;
        break;
    case OPTION_DEMO:
        parsed.options.demo = true;
        break;
    case 'h':
        usage();
        return false;
    case 'V':
        print_version(PROGRAM);
        return false;
    default:
        throw option_error(option, argv);
    }
    return true;
}

// The options checked together, with ROOT and what follows from them: the
// interval that a count implies, one line per document at intervals, the
// column names checked.
Options finish_options(Parsed parsed, int argc, char **argv) {
    Options &options = parsed.options;
    if (parsed.formats > 1) {
        throw UsageError("--json, --pairs and --raw are mutually exclusive");
    }
    if (options.output.columns.list && options.output.columns.all) {
        throw UsageError("--output and --output-all are mutually exclusive");
    }
    if (options.output.reverse && !options.output.sort) {
        throw UsageError("--reverse needs --sort");
    }
    options.root = root_operand(argc, argv, options.demo);
    if (options.count != 0 && !options.interval) {
        options.interval = MIN_INTERVAL;
    }
    if (options.interval) {
        // A stream of documents, one per line.
        options.output.compact = true;
    }
    options.output.columns.terminal_width =
        options.output.width > 0 ? options.output.width : terminal_width();
    // The names are checked now; the columns follow from the places of the
    // rows, which the snapshot has.
    (void)options.output.columns.columns(options.output.format, options.output.tree, 0);
    return options;
}

// Returns nothing when the program has already answered (--help, --version).
std::optional<Options> parse_options(int argc, char **argv) {
    Parsed parsed;
    // Keeps getopt_long from printing messages of its own; errors are reported once, by main.
    opterr = 0;
    int option = 0;
    // The leading colon makes getopt_long return ':' for a missing argument instead of '?', so the
    // two errors can be told apart.
    while ((option = getopt_long(argc, argv, ":JPrlno:x:uw:i:c:hV", LONG_OPTIONS, nullptr)) != -1) {
        if (!take_option(option, argv, parsed)) {
            return std::nullopt;
        }
    }
    return finish_options(std::move(parsed), argc, argv);
}

void report(const std::string &message) {
    say(PROGRAM, message);
}

// Opens the recording to append to; nothing, reported, when it cannot.
std::unique_ptr<RecordingWriter> open_recording(const std::string &path) {
    std::string error;
    std::string said;
    std::unique_ptr<RecordingWriter> recording =
        RecordingWriter::open(path, PROGRAM, &said, &error);
    if (!said.empty()) {
        report(path + ": " + said);
    }
    if (!recording) {
        report(path + ": " + error);
    }
    return recording;
}

// Appends the snapshot, or its failure with the cause, to the recording. False, reported, when that
// fails.
bool record_taken(RecordingWriter &recording, const Taken &taken, const Options &options) {
    std::string error;
    bool written = false;
    if (taken.taken()) {
        written = recording.write_snapshot(taken.view, &error);
    } else {
        written = recording.write_failure(
            {static_cast<long>(std::time(nullptr)), taken.failure->message}, &error);
    }
    if (!error.empty()) {
        // Not written, or a snapshot too long recorded as a failure.
        report(*options.record + ": " + error);
    }
    return written;
}

// What was left out to fit the width: "KIND and STAMP left out to fit 80
// columns (-w sets another width)".
std::string left_out_text(std::vector<Column> columns, size_t width) {
    std::reverse(columns.begin(), columns.end());
    std::string names;
    for (size_t i = 0; i < columns.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == columns.size() ? " and " : ", ");
        names += column_info(columns[i]).name;
    }
    return names + " left out to fit " + std::to_string(width) + " columns (-w sets another width)";
}

// Prints a snapshot taken; the columns left out to fit the width are said
// on standard error once, and again when they change (said: what was said
// last). False, said, when the output cannot be written.
bool print_taken(const Taken &taken, const Options &options, const ShareRule &rule,
                 std::vector<Column> &said) {
    std::vector<Column> left_out;
    if (!print_snapshot(taken.view, options.output, rule, stdout, &left_out)) {
        // A closed pipe needs no message: the reader is gone.
        const int error = errno;
        if (error != EPIPE) {
            report(std::string("cannot write the output: ") + std::strerror(error));
        }
        return false;
    }
    if (left_out != said) {
        said = left_out;
        if (!left_out.empty()) {
            report(left_out_text(left_out, options.output.columns.terminal_width));
        }
    }
    return true;
}

int run(const Options &options) {
    // Before the demonstration tree exists, so that it is always removed.
    install_stop_handlers();
    Source source(options.demo, options.root);
    std::unique_ptr<RecordingWriter> recording;
    if (options.record && !(recording = open_recording(*options.record))) {
        return EXIT_FAILURE;
    }
    const bool repeat = options.interval.has_value();
    const long count = repeat ? options.count : 1;
    bool printed = false;
    bool failed = false;
    std::vector<Column> left_out; // said last
    for (long taken = 0; (count == 0 || taken < count) && !stop_requested(); ++taken) {
        if (taken > 0 && !pause_unless_stopped(seconds_to_next_turn(*options.interval))) {
            break;
        }
        const Taken result = source.take(options.wait);
        if (!result.taken() && stop_requested()) {
            break;
        }
        if (recording && !record_taken(*recording, result, options)) {
            return EXIT_FAILURE;
        }
        if (!result.taken()) {
            report(result.failure->message);
            failed = true;
            // A monitor goes on after a failure; a first snapshot that no
            // retry can help ends the program.
            if (!repeat || (taken == 0 && !result.failure->transient())) {
                return EXIT_FAILURE;
            }
            continue;
        }
        if (recording) {
            continue;
        }
        if (printed && options.output.format != Format::json) {
            std::putchar('\n');
        }
        // The first table's shares cover the CPUs' time online, the later
        // ones the interval since the one before.
        if (!print_taken(result, options, source.shares(result.stamp()), left_out)) {
            return EXIT_FAILURE;
        }
        printed = true;
    }
    std::string error;
    if (recording && !recording->close(&error)) {
        report(*options.record + ": " + error);
        return EXIT_FAILURE;
    }
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

} // namespace

} // namespace varnok::tool

int main(int argc, char **argv) {
    using namespace varnok::tool;
    (void)std::setlocale(LC_ALL, "");
    int status = EXIT_FAILURE;
    try {
        const std::optional<Options> options = parse_options(argc, argv);
        if (!options) {
            return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        }
        status = run(*options);
    } catch (const UsageError &error) {
        report_usage_error(PROGRAM, error);
        return EXIT_USAGE;
    } catch (const std::system_error &error) {
        say(PROGRAM, std::string("cannot build the demonstration tree: ") + error.what());
    } catch (const std::exception &error) {
        say(PROGRAM, error.what());
    }
    // Everything is removed: end as the signal would have ended the program.
    (void)std::fflush(stdout);
    end_by_stop_signal();
    return status;
}
