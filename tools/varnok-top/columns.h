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
    unsigned places;     // the rows whose tables show it (tool::place_bit)
    unsigned defaults;   // the rows whose tables show it without --output
    const char *help;    // one line for --help and the help screen
};

const std::vector<ColumnInfo> &all_columns();
// The times of a CPU (the catalogue's data in microseconds that a CPU
// has), which a system's row sums over its CPUs.
const std::vector<Column> &cpu_times();
const ColumnInfo &column_info(Column id);
// The sortable column of a key, or nothing.
const ColumnInfo *column_of_key(int key);

// What --output chose: the default columns of each view (extends: no list,
// or a list that starts with "+"), then those listed.
struct ColumnChoice {
    bool extends = true;
    std::vector<Column> listed;
};

// The columns of a choice that a table of rows at the places shows, in
// their order: the defaults of those rows where the choice extends them.
std::vector<Column> table_columns(const ColumnChoice &chosen, unsigned places);

using tool::UsageError;

// An --output list as a choice, "+" kept apart so that each view extends
// its own defaults. Throws UsageError for an unknown or empty name.
ColumnChoice parse_column_choice(std::string_view list);

} // namespace varnok::top

#endif
