// SPDX-License-Identifier: MIT
// A table of text cells laid out for a width: the columns as wide as their
// widest cell, the first left-aligned column shortened and the last columns
// left out when the width is not enough, and a bar column that takes the
// width left over.
#ifndef VARNOK_TOP_TABLE_H
#define VARNOK_TOP_TABLE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varnok::top {

struct TableColumn {
    std::string heading;
    bool right = false; // right-aligned
    bool bar = false;   // cells are bars of the row's fraction
};

struct TableRow {
    std::vector<std::string> cells; // empty for a bar column
    double fraction = 0;            // of the bar's width, 0..1 (more is cut)
};

struct TableText {
    std::string heading;
    std::vector<std::string> rows;
};

// No width (nothing): every column as wide as it needs, bars 20 wide.
TableText layout_table(const std::vector<TableColumn> &columns, const std::vector<TableRow> &rows,
                       std::optional<size_t> width);

} // namespace varnok::top

#endif
