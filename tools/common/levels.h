// SPDX-License-Identifier: MIT
// The levels of a snapshot: the hypervisor and every system below it, each
// with its path, the one name of a level in every tool (the exporter's
// system label, the tools' PATH and JSON).
#ifndef VARNOK_TOOL_LEVELS_H
#define VARNOK_TOOL_LEVELS_H

#include <string>
#include <string_view>
#include <vector>

#include "hypervisor_snapshot.h"

namespace varnok::tool {

struct Level {
    const system_record *record;
    // The system names from the top, joined by "/": "" for the hypervisor,
    // "LP01" for a system, "LP01/G1" for one below it.
    std::string path;
    int depth;  // 0: the hypervisor, 1: its systems, ...
    int parent; // index of the level above in the walk; -1 for the hypervisor
};

// Every level of the tree, each before the systems below it, in the
// records' order.
std::vector<Level> walk_levels(const system_record &root);

// The path of the system named name below the level at level_path.
std::string system_path(const std::string &level_path, const char *name);

// The directory below ROOT of a level: "" for the hypervisor,
// "systems/LP01/systems/G1" for a system.
std::string level_directory(const std::string &level_path);

// Names in the order people read them: names of digits alone (CPU
// addresses) first, by their value (equal values with leading zeros by
// length), then the others by their bytes.
bool all_digits(std::string_view name);
bool name_before(std::string_view a, std::string_view b);

} // namespace varnok::tool

#endif
