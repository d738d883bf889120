// SPDX-License-Identifier: MIT
// The CPU view: the CPUs of one system with their type, shares and a bar
// of the busy share.
#ifndef VARNOK_TOP_CPU_VIEW_H
#define VARNOK_TOP_CPU_VIEW_H

#include <optional>
#include <string>
#include <vector>

#include "columns.h"
#include "keys.h"
#include "model.h"
#include "table.h"

namespace varnok::top {

// The line above the CPU rows: the system's path, CPUs and shares.
std::string cpu_view_title(const SystemRow &system);

TableText cpu_view(const SystemRow &system, const std::vector<Column> &columns,
                   std::optional<size_t> width);

// What the keys say of the CPU view, and in a tree of levels.
const DetailsWords &cpu_view_words();

} // namespace varnok::top

#endif
