// SPDX-License-Identifier: MIT
// varnok-top's command line.
#ifndef VARNOK_TOP_OPTIONS_H
#define VARNOK_TOP_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "columns.h"
#include "model.h"

namespace varnok::top {

using tool::MIN_INTERVAL;
inline constexpr double MAX_INTERVAL = 86400.0;
inline constexpr double DEFAULT_INTERVAL = 2.0;
inline constexpr double MIN_SPEED = 0.01;
inline constexpr double MAX_SPEED = 10000.0;

struct Options {
    bool batch = false;
    bool json = false;
    long count = 0; // snapshots to show; 0: until stopped
    double interval = DEFAULT_INTERVAL;
    ColumnChoice columns;
    SortOrder order;
    std::optional<std::string> type_filter;
    std::optional<std::string> system; // the CPU view of this system
    std::optional<std::string> root;
    bool demo = false;
    std::optional<std::string> replay; // the recording to replay
    double speed = 1.0;                // replay: recorded seconds a second
};

// Returns nothing when the program has already answered (--help,
// --version). Throws UsageError.
std::optional<Options> parse_options(int argc, char **argv);

} // namespace varnok::top

#endif
