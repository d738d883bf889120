// SPDX-License-Identifier: MIT
// The columns of varnok-top's two views, their sort keys and the parsing of
// --output lists.
#ifndef VARNOK_TOP_COLUMNS_H
#define VARNOK_TOP_COLUMNS_H

#include <string_view>
#include <vector>

#include "command_line.h"
#include "fields.h"

namespace varnok::top {

// A column shows one datum of the catalogue.
using Column = tool::FieldId;

struct ColumnInfo {
    Column id;
    const char *name;    // as in --output, any case
    const char *heading; // above the column
    char key;            // sorts by the column; 0: not sortable
    bool number;         // right-aligned; sorted largest first
    bool systems;        // shown in the systems view
    bool cpus;           // shown in the CPU view
    bool guests;         // shown in the systems view of a z/VM tree (its guests)
    const char *help;    // one line for --help and the help screen
};

const std::vector<ColumnInfo> &all_columns();
// The times of a CPU (the catalogue's data in microseconds that a CPU
// has), which a system's row sums over its CPUs.
const std::vector<Column> &cpu_times();
const ColumnInfo &column_info(Column id);
// The sortable column of a key, or nothing.
const ColumnInfo *column_of_key(int key);

std::vector<Column> default_columns();

// What --output chose: the default columns of each view (extends: no list,
// or a list that starts with "+"), then those listed.
struct ColumnChoice {
    bool extends = true;
    std::vector<Column> listed;
};

// The columns of a choice that a view shows, in their order; for a z/VM
// tree (zvm) the guests' (whose defaults are the guests' own).
std::vector<Column> systems_columns(const ColumnChoice &chosen, bool zvm);
std::vector<Column> cpu_columns(const ColumnChoice &chosen);

using tool::UsageError;

// A comma-separated list of column names, in any case; a list that starts
// with "+" extends the defaults. Throws UsageError for an unknown or empty
// name.
std::vector<Column> parse_columns(std::string_view list);
// An --output list as a choice, "+" kept apart so that each view extends
// its own defaults. Throws as parse_columns.
ColumnChoice parse_column_choice(std::string_view list);

} // namespace varnok::top

#endif
