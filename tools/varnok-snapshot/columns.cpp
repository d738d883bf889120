// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::tool {

namespace {

// Derives the columns from the field catalogue, where a field with a heading is a column, and
// resolves names and defaults against that list. ColumnChoice::columns joins the parts: table_of
// names the kind of table, its defaults follow, and a list given by the user replaces or extends
// them.
std::vector<ColumnInfo> catalogue_columns() {
    std::vector<ColumnInfo> columns;
    for (const Field &field : all_fields()) {
        if (field.heading != nullptr) {
            columns.push_back({field.id, field.heading, field.number, field.help});
        }
    }
    return columns;
}

} // namespace

// Built on the first call and kept until the program ends, so references into it stay valid.
const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = catalogue_columns();
    return columns;
}

// The id must belong to a field with a heading, because the search result is dereferenced
// directly.
const ColumnInfo &column_info(Column id) {
    const std::vector<ColumnInfo> &columns = all_columns();
    return *std::find_if(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; });
}

TableKind table_of(Format format, bool tree, size_t terminal_width) {
    switch (format) {
    case Format::json:
        return TableKind::json;
    case Format::raw:
    case Format::pairs:
        return TableKind::lines;
    case Format::table:
        break;
    }
    // Width outranks the tree: 120 columns give the wide table even with tree set, 80 give the
    // tree.
    if (terminal_width >= WIDE_TERMINAL) {
        return TableKind::wide;
    }
    return tree ? TableKind::tree : TableKind::list;
}

std::vector<Column> ColumnChoice::columns(Format format, bool tree, unsigned places) const {
    if (all) {
        return columns_at(places);
    }
    const std::vector<Column> defaults =
        default_columns(places, table_of(format, tree, terminal_width));
    return list ? parse_columns(*list, defaults) : defaults;
}

Column parse_column(std::string_view word) {
    return tool::parse_column(word, all_columns()).id;
}

std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults) {
    return parse_column_list(list, all_columns(), defaults);
}

} // namespace varnok::tool
