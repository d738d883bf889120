// SPDX-License-Identifier: MIT
// The output columns of varnok-snapshot and the parsing of --output lists.
#ifndef VARNOK_TOOL_COLUMNS_H
#define VARNOK_TOOL_COLUMNS_H

#include <stdexcept>
#include <string_view>
#include <vector>

namespace varnok::tool {

enum class Column {
    name,
    kind,
    path,
    type,
    level,
    cpus,
    systems,
    mgmtime,
    cputime,
    onlinetime,
    busy,
    stamp,
    epoch
};

struct ColumnInfo {
    Column id;
    const char *name;  // as in --output and the heading; lower case in JSON
    double width_hint; // libsmartcols width hint
    bool number;       // right-aligned, a JSON number
    const char *help;  // one line for --help
};

const std::vector<ColumnInfo> &all_columns();
const ColumnInfo &column_info(Column id);

// The columns printed without --output.
std::vector<Column> default_columns(bool json, bool interval);

// A usage error: the message is printed after the program name, exit 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A comma-separated list of column names, in any case. A list that starts
// with "+" extends the defaults. Throws UsageError for an unknown or empty
// name.
std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults);

} // namespace varnok::tool

#endif
