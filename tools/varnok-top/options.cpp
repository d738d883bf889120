// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <climits>
#include <cstdio>

namespace varnok::top {

using tool::option_error;
using tool::print_version;
using tool::root_operand;

namespace {

// Prints the help and turns the arguments into Options. parse_options lets getopt_long walk the
// options, passes their values to parsers together with the limits, and only then takes the ROOT
// operand and checks which options exclude each other, so their order on the command line does not
// matter. Help and version are answered on the spot and return nothing; input that is refused
// leaves as an exception.
inline constexpr const char PROGRAM[] = "varnok-top";

void usage() {
    std::printf("\nUsage:\n"
                " %s [options] [ROOT]\n"
                "\n"
                "Show which systems of the s390 hypervisor, and which of their CPUs, are busy,\n"
                "from consistent snapshots of the hypervisor filesystem mounted at ROOT\n"
                "(default: its mount point from /etc/mtab, else /sys/hypervisor).\n"
                "\n"
                "Options:\n"
                " -b, --batch            print plain text blocks instead of a full screen\n"
                " -J, --json             print JSON Lines, one line per snapshot (batch)\n"
                " -n, --iterations <n>   stop after <n> snapshots\n"
                " -d, --delay <secs>     seconds between snapshots, at least 1 (default 2)\n"
                " -o, --output <list>    columns; a list starting with + extends the defaults\n"
                " -s, --sort <column>    sort by <column> (default BUSY)\n"
                " -r, --reverse          reverse the order\n"
                " -t, --type <type>      count only CPUs of <type> (in any case)\n"
                " -S, --system <path>    show the CPUs of the system at <path> (or of that name)\n"
                "     --demo             watch a demonstration LPAR tree instead\n"
                "     --replay <file>    replay a recording made by varnok-snapshot;\n"
                "                          batch: every snapshot of it\n"
                "     --speed <factor>   replay <factor> recorded seconds a second\n"
                "\n"
                " -h, --help             display this help\n"
                " -V, --version          display version\n"
                "\n"
                "Columns (the key sorts by it; again reverses):\n",
                PROGRAM);
    // The list comes from the column catalogue, so a new column appears in the help by itself.
    for (const ColumnInfo &info : all_columns()) {
        // A column without a key has 0 there, which %c would print as a NUL byte; a blank keeps
        // the table aligned.
        std::printf(" %10s  %c  %s\n", info.name, info.key != 0 ? info.key : ' ', info.help);
    }
    std::printf("\nKeys: Up/Down select, Enter CPUs (of a z/VM guest its details), Escape\n"
                "back, / search, t type, d delay, p pause, ? help, q quit; replaying: , back,\n"
                ". forward, G go to a time, + faster, - slower.\n"
                "\nFor more details see %s(1).\n",
                PROGRAM);
}

// Reuses the parser of --output, whose syntax allows more than a sort order can use: a list
// starting with + and a list of several columns are both refused here.
Column parse_sort(const char *text) {
    const ColumnChoice choice = parse_column_choice(text);
    // The size is tested before front() is called, since front() on an empty list is undefined. A
    // column without a key cannot be sorted by on the screen, and so not here either.
    if (choice.extends || choice.listed.size() != 1 ||
        column_info(choice.listed.front()).key == 0) {
        throw UsageError(std::string("cannot sort by: ") + text);
    }
    return choice.listed.front();
}

// The long options without a short one, and all long options.
enum { OPTION_DEMO = CHAR_MAX + 1, OPTION_REPLAY, OPTION_SPEED };
// A long option with a short twin returns the twin's letter, so one case serves both. The others
// start above CHAR_MAX and cannot collide with a letter. getopt_long finds the end of the table by
// the entry of zeros, which must stay last.
const struct option LONG_OPTIONS[] = {
    {"batch", no_argument, nullptr, 'b'},
    {"json", no_argument, nullptr, 'J'},
    {"iterations", required_argument, nullptr, 'n'},
    {"delay", required_argument, nullptr, 'd'},
    {"output", required_argument, nullptr, 'o'},
    {"sort", required_argument, nullptr, 's'},
    {"reverse", no_argument, nullptr, 'r'},
    {"type", required_argument, nullptr, 't'},
    {"system", required_argument, nullptr, 'S'},
    {"demo", no_argument, nullptr, OPTION_DEMO},
    {"replay", required_argument, nullptr, OPTION_REPLAY},
    {"speed", required_argument, nullptr, OPTION_SPEED},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

std::optional<Options> parse_options(int argc, char **argv) {
    Options options;
    // Keeps getopt_long from printing messages of its own; option_error makes the error instead.
    opterr = 0;
    int option = 0;
    // The leading colon makes a missing argument come back as ':' and not as '?', which lets the
    // two be told apart. Both end in the default case.
    while ((option = getopt_long(argc, argv, ":bJn:d:o:s:rt:S:hV", LONG_OPTIONS, nullptr)) != -1) {
        switch (option) {
        case 'b':
            options.batch = true;
            break;
        case 'J':
            // JSON is a form of batch output, so -J alone is enough.
            options.json = true;
            options.batch = true;
            break;
        case 'n':
            // The lower limit is 1 because a count of 0 stands for running until stopped.
            options.count = tool::whole_option(optarg, "count", 1, INT_MAX);
            break;
        case 'd':
            options.interval = tool::seconds_option(optarg, "delay", MAX_INTERVAL);
            break;
        case 'o':
            options.columns = parse_column_choice(optarg);
            break;
        case 's':
            // Sets only the column: -r may come before or after it, and of several -s the last one
            // wins.
            options.order.column = parse_sort(optarg);
            break;
        case 'r':
            options.order.reverse = true;
            break;
        case 't':
            options.type_filter = optarg;
            break;
        case 'S':
            options.system = optarg;
            break;
        case OPTION_DEMO:
            options.demo = true;
            break;
        case OPTION_REPLAY:
            options.replay = optarg;
            break;
        case OPTION_SPEED:
            // A factor below 1 slows the replay: at 0.5 a recorded second lasts two.
            options.speed = tool::number_option(optarg, "speed", {MIN_SPEED, MAX_SPEED, false});
            break;
        // Ends the parsing at once, so whatever follows --help is not looked at, while an error
        // before it is still reported.
        case 'h':
            usage();
            return std::nullopt;
        case 'V':
            print_version(PROGRAM);
            return std::nullopt;
        default:
            throw option_error(option, argv);
        }
    }
    // Has to follow the loop: only then are all options consumed and the operands known.
    options.root = root_operand(argc, argv, options.demo);
    if (options.replay && (options.demo || options.root)) {
        throw UsageError("--replay takes no ROOT and no --demo");
    }
    return options;
}

} // namespace varnok::top
