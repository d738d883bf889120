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

// The line above both views: hypervisor type, refresh time, interval and
// the CPUs of the whole tree by type.
std::string title_line(const Model &model, double interval);

} // namespace varnok::top

#endif
