// SPDX-License-Identifier: MIT
// varnok-report's command line.
#ifndef VARNOK_REPORT_OPTIONS_H
#define VARNOK_REPORT_OPTIONS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "columns.h"

namespace varnok::report {

inline constexpr const char PROGRAM[] = "varnok-report";
// Where varnok-record keeps its daily recordings.
inline constexpr const char HISTORY_DIR[] = "/var/lib/varnok";

enum class Format { text, json, csv };

struct Options {
    std::vector<std::string> inputs; // files and directories
    std::string history = HISTORY_DIR;
    std::optional<long> from;
    std::optional<long> to;
    long step = 0; // seconds; 0: the recorded intervals
    size_t top = 5;
    Format format = Format::text;
    std::optional<std::string> html;
    std::optional<std::string> svg;
    std::optional<std::string> chart; // the pool (or "guests") of --svg
    std::vector<Column> columns;
    size_t width = 80;
};

// Nothing when the program has answered (--help, --version). Throws
// UsageError.
std::optional<Options> parse_options(int argc, char **argv);

// A time of --from and --to: "@SECONDS", "YYYY-MM-DD", "YYYY-MM-DD HH:MM"
// or with ":SS" (a "T" in place of the space too), or "HH:MM[:SS]" today,
// in local time. Nothing when it is none of these.
std::optional<long> parse_time(const std::string &text, long now);
// A step: a number of seconds, or with "s", "m", "h" or "d"; nothing
// unless from 1 second to 366 days.
std::optional<long> parse_step(const std::string &text);

} // namespace varnok::report

#endif
