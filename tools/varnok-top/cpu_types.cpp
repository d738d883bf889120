// SPDX-License-Identifier: MIT
#include "cpu_types.h"

#include <strings.h>

#include <vector>

#include "cells.h"
#include "command_line.h"

namespace varnok::top {

// Resolves a type name against the types present. An exact match wins at once, so with both "CP"
// and "cp" present "cp" is accepted, while "Cp" matches two and throws.
std::string present_type(const TypeCounts &present, const std::string &wanted) {
    if (present.count(wanted) != 0) {
        return wanted;
    }
    std::vector<std::string> matches;
    // Gathered in the same pass as the matches, for the text of either error.
    std::string names;
    for (const auto &entry : present) {
        if (strcasecmp(entry.first.c_str(), wanted.c_str()) == 0) {
            matches.push_back(entry.first);
        }
        names += (names.empty() ? "" : ", ") + printable(entry.first);
    }
    if (matches.size() == 1) {
        return matches.front();
    }
    const std::string types = names.empty() ? "none" : names;
    if (matches.empty()) {
        throw tool::UsageError("no CPU of type " + printable(wanted) +
                               "; the types present: " + types);
    }
    throw tool::UsageError(
        "CPU type " + printable(wanted) +
        " names more than one type in another case; the types present: " + types);
}

} // namespace varnok::top
