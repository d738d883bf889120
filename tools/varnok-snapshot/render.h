// SPDX-License-Identifier: MIT
// Printing one snapshot through libsmartcols.
#ifndef VARNOK_TOOL_RENDER_H
#define VARNOK_TOOL_RENDER_H

#include <cstdio>
#include <vector>

#include "columns.h"
#include "hypervisor_snapshot.h"
#include "rates.h"

namespace varnok::tool {

enum class Format { tree, raw, json };

struct OutputOptions {
    Format format = Format::tree;
    bool noheadings = false;
    std::vector<Column> columns;
};

// Prints the snapshot: the hypervisor, its CPUs, then its systems, each with
// its CPUs and the systems below it, CPUs in the order of their addresses
// and systems in the order of their names. With an interval the BUSY column
// holds the shares since the earlier snapshot. Returns false when the table
// could not be built or written.
bool print_snapshot(const system_record &root, const OutputOptions &options,
                    const Interval *interval, FILE *out);

} // namespace varnok::tool

#endif
