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
    const char *help; // one line for --help
};

// In the order of --help and --output-all.
const std::vector<ColumnInfo> &all_columns();
const ColumnInfo &column_info(Column id);

// How the rows are printed: aligned for people (as a tree, or a list with
// -l), one line per row with cells separated by spaces or as KEY="value"
// pairs, or JSON.
enum class Format { table, raw, pairs, json };

// The kind of table that the format prints, whose columns without --output
// the catalogue marks: where the terminal is wide (at least WIDE_TERMINAL
// columns) the wide one, which has room for the paths.
inline constexpr size_t WIDE_TERMINAL = 100;
TableKind table_of(Format format, bool tree, size_t terminal_width);

// The columns asked for, of a table of rows at the places that a tree
// has (View::places()).
struct ColumnChoice {
    std::optional<std::string> list; // --output
    bool all = false;                // --output-all
    size_t terminal_width = 0;       // for the defaults

    // Throws UsageError for a list with an unknown or empty name.
    [[nodiscard]] std::vector<Column> columns(Format format, bool tree, unsigned places) const;
};

// One column name in any case. Throws UsageError for an unknown or empty
// name.
Column parse_column(std::string_view word);

// A comma-separated list of column names. A list that starts with "+"
// extends the defaults. Throws UsageError for an unknown or empty name.
std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults);

} // namespace varnok::tool

#endif
