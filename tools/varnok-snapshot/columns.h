// SPDX-License-Identifier: MIT
// The output columns of varnok-snapshot and the parsing of --output lists.
#ifndef VARNOK_TOOL_COLUMNS_H
#define VARNOK_TOOL_COLUMNS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fields.h"

namespace varnok::tool {

// A column shows one datum of the catalogue.
using Column = FieldId;
inline constexpr size_t COLUMN_COUNT = FIELD_COUNT;

struct ColumnInfo {
    Column id;
    const char *name; // as in --output and the heading; lower case in JSON
    bool number;      // right-aligned, a JSON number
    bool time;        // microseconds, shown for people unless told not to
    bool levels;      // applies to a tree of levels and CPUs
    bool guests;      // applies to a tree of z/VM guests
    const char *help; // one line for --help
};

// In the order of --help and --output-all.
const std::vector<ColumnInfo> &all_columns();
const ColumnInfo &column_info(Column id);

// How the rows are printed: aligned for people (as a tree, or a list with
// -l), one line per row with cells separated by spaces or as KEY="value"
// pairs, or JSON.
enum class Format { table, raw, pairs, json };

// The columns printed without --output, for an LPAR tree: those that fit 80
// columns, with PATH added where the terminal is wide (at least
// WIDE_TERMINAL columns), SYSTEM in a list (-l), which has no tree to show
// where a CPU belongs, and, for JSON, KIND, PATH, SYSTEM, LEVEL, MGMT and
// the stamps. For a z/VM tree (zvm): the guests' table of 80 columns, and
// for JSON, raw and pairs every value of a guest, exact.
inline constexpr size_t WIDE_TERMINAL = 100;
std::vector<Column> default_columns(Format format, bool tree, size_t terminal_width, bool zvm);

// Every column of a tree of the layout, for --output-all.
std::vector<Column> layout_columns(bool zvm);

// The columns asked for, which depend on the tree's layout.
struct ColumnChoice {
    std::optional<std::string> list; // --output
    bool all = false;                // --output-all
    size_t terminal_width = 0;       // for the defaults

    // Throws UsageError for a list with an unknown or empty name.
    [[nodiscard]] std::vector<Column> columns(Format format, bool tree, bool zvm) const;
};

// One column name in any case. Throws UsageError for an unknown or empty
// name.
Column parse_column(std::string_view word);

// A comma-separated list of column names. A list that starts with "+"
// extends the defaults. Throws UsageError for an unknown or empty name.
std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults);

} // namespace varnok::tool

#endif
