// SPDX-License-Identifier: MIT
#include "levels.h"

#include <algorithm>

namespace varnok::tool {

namespace {

// Flattens the tree of system records into a list of levels, and builds and orders the names that
// go with it. walk() appends a level before it descends, so a parent's index is lower than those
// of its systems, which get that index and their path from it. The levels point into the record
// tree, which has to outlive the list.
void walk(const system_record &record, std::string path, int depth, int parent,
          std::vector<Level> &levels) {
    const auto index = static_cast<int>(levels.size());
    levels.push_back({&record, std::move(path), depth, parent});
    for (int32_t i = 0; i < record.system_count; ++i) {
        // The path is fetched by index on each round: the recursion appends to levels and may move
        // its elements, so a reference kept across it would dangle.
        const system_record &system = record.systems[i];
        walk(system, system_path(levels[static_cast<size_t>(index)].path, system.name), depth + 1,
             index, levels);
    }
}

} // namespace

std::vector<Level> walk_levels(const system_record &root) {
    std::vector<Level> levels;
    walk(root, std::string(), 0, -1, levels);
    return levels;
}

std::string system_path(const std::string &level_path, const char *name) {
    return level_path.empty() ? std::string(name) : level_path + "/" + name;
}

std::string level_directory(const std::string &level_path) {
    std::string directory;
    size_t start = 0;
    while (start < level_path.size()) {
        const size_t slash = level_path.find('/', start);
        const size_t end = slash == std::string::npos ? level_path.size() : slash;
        directory +=
            (directory.empty() ? "systems/" : "/systems/") + level_path.substr(start, end - start);
        start = end + 1;
    }
    return directory;
}

bool all_digits(std::string_view name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool name_before(std::string_view a, std::string_view b) {
    const bool a_number = all_digits(a);
    const bool b_number = all_digits(b);
    if (a_number != b_number) {
        return a_number;
    }
    if (a_number) {
        // Without leading zeros the longer number is the larger, and no conversion can overflow:
        // "007" becomes "7" and comes before "12". Zeros alone find no other digit, and the min()
        // turns that npos into an empty rest, lower than any other number.
        const std::string_view x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (x.size() != y.size()) {
            return x.size() < y.size();
        }
        if (x != y) {
            return x < y;
        }
        // Equal values: "7" comes before "07".
        if (a.size() != b.size()) {
            return a.size() < b.size();
        }
    }
    return a < b;
}

} // namespace varnok::tool
