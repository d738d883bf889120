// SPDX-License-Identifier: MIT
// The systems view: one row per system at every depth, nested systems
// indented below their parent, and a total row.
#ifndef VARNOK_TOP_SYSTEMS_VIEW_H
#define VARNOK_TOP_SYSTEMS_VIEW_H

#include <optional>
#include <string>
#include <vector>

#include "columns.h"
#include "model.h"
#include "table.h"

namespace varnok::top {

struct SystemsView {
    TableText table;                // the rows, then the total row last
    std::vector<std::string> paths; // the path of each row but the total
};

SystemsView systems_view(const Model &model, const std::vector<Column> &columns,
                         std::optional<size_t> width);

// The line above both views: the hypervisor type, the refresh time, what
// the shares cover ("interval 2s", the seconds since the snapshot before;
// "since online" for a first snapshot) and the logical CPUs counted by type
// (those of the systems below the hypervisor, as in the total row; where
// CPUs have no type, the hypervisor's count and its guests' virtual CPUs). Within
// a width, the date gives way first: the time of day stays.
std::string title_line(const Model &model, std::optional<size_t> width);

} // namespace varnok::top

#endif
