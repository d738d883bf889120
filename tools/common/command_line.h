// SPDX-License-Identifier: MIT
// What the tools' command lines have in common: usage errors, the errors of
// getopt_long, the one optional ROOT operand, intervals, lists of columns
// and the version line.
#ifndef VARNOK_TOOL_COMMAND_LINE_H
#define VARNOK_TOOL_COMMAND_LINE_H

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::tool {

// A command line that cannot be taken; the program prints it in one line,
// points at --help and exits 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The error for what getopt_long returned for a missing argument (':', the
// option string starting with ':') or an unknown option ('?').
UsageError option_error(int result, char **argv);

// The operand after the options, if any; more than one, or one with --demo,
// is a usage error.
std::optional<std::string> root_operand(int argc, char **argv, bool demo);

// The filesystem refuses a second refresh within one second.
inline constexpr double MIN_INTERVAL = 1.0;

// What an option's number may be: from low to high, whole or decimal, and
// its unit for the error ("seconds"; empty: none).
struct NumberRange {
    double low;
    double high;
    bool whole = true;
    const char *unit = "";
};

// The number of text within range, or nothing: all of text must be it.
std::optional<double> parse_number(std::string_view text, const NumberRange &range);

// The number an option gives; what names it in the one form of the error
// every program gives ("invalid count (1 to 2147483647): 0", "invalid
// interval (1 to 86400 seconds): soon"). Throws UsageError.
double number_option(const char *text, const char *what, const NumberRange &range);
long whole_option(const char *text, const char *what, long low, long high, const char *unit = "");

// Seconds as a decimal number from MIN_INTERVAL to longest, or nothing.
std::optional<double> parse_seconds(std::string_view text, double longest);

// The seconds of an option such as --interval. Throws UsageError.
double seconds_option(const char *text, const char *what, double longest);

// Whether word is name, in any case.
bool column_name_is(std::string_view name, std::string_view word);

// One column of a program's table of columns (anything with a name and an
// id), by its name in any case. Throws UsageError for an unknown or empty
// name.
template <typename Info>
const Info &parse_column(std::string_view word, const std::vector<Info> &known) {
    const auto found = std::find_if(known.begin(), known.end(), [&](const Info &info) {
        return column_name_is(info.name, word);
    });
    if (found == known.end()) {
        throw UsageError(word.empty() ? std::string("empty column name")
                                      : "unknown column: " + std::string(word));
    }
    return *found;
}

// A comma-separated list of column names, each once; a list that starts
// with "+" extends defaults. Throws UsageError for an unknown or empty name.
template <typename Info, typename Id>
std::vector<Id> parse_column_list(std::string_view list, const std::vector<Info> &known,
                                  const std::vector<Id> &defaults) {
    std::vector<Id> columns;
    if (!list.empty() && list.front() == '+') {
        columns = defaults;
        list.remove_prefix(1);
    }
    for (;;) {
        const size_t comma = list.find(',');
        const Id id = parse_column(list.substr(0, comma), known).id;
        if (std::find(columns.begin(), columns.end(), id) == columns.end()) {
            columns.push_back(id);
        }
        if (comma == std::string_view::npos) {
            return columns;
        }
        list.remove_prefix(comma + 1);
    }
}

// "PROGRAM from libvarnok VERSION" on standard output.
void print_version(const char *program);

// The usage error on standard error, with the pointer to --help.
void report_usage_error(const char *program, const UsageError &error);

} // namespace varnok::tool

#endif
