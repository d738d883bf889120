// SPDX-License-Identifier: MIT
// Printing the rows of one snapshot (rows.h) through libsmartcols.
#ifndef VARNOK_TOOL_RENDER_H
#define VARNOK_TOOL_RENDER_H

#include <cstdio>
#include <optional>
#include <vector>

#include "columns.h"
#include "shares.h"
#include "view.h"

namespace varnok::tool {

struct OutputOptions {
    Format format = Format::table;
    // Rows below their parents (tables and JSON); false: one flat list.
    bool tree = true;
    bool noheadings = false;
    // Times as microseconds in the tree and list formats too (the raw,
    // pairs and JSON formats always print them so).
    bool microseconds = false;
    ColumnChoice columns;
    // Rows ordered by this column's values, rows without a value last.
    std::optional<Column> sort;
    bool reverse = false;
    // The width to fit the tree and list formats into: columns are left
    // out from the last one on until the table fits, NAME always stays;
    // 0: the terminal's (columns.terminal_width), no limit when not
    // printing to one.
    size_t width = 0;
    // JSON on one line, for a stream of snapshots (JSON Lines).
    bool compact = false;
};

// Prints the snapshot: the hypervisor, its CPUs, then its systems or
// guests, each with its CPUs and the systems below it, CPUs in the order of
// their addresses and systems and guests in the order of their names
// unless sorted otherwise. The columns are those of the places of its
// rows. BUSY and MGMT hold the shares that rule gives,
// and the title says which. Columns that do not fit the width are left out,
// the last first, and named in dropped where it is given. Returns false
// when the table could not be built or written.
bool print_snapshot(const View &view, const OutputOptions &options, const ShareRule &rule,
                    FILE *out, std::vector<Column> *dropped = nullptr);

} // namespace varnok::tool

#endif
