// SPDX-License-Identifier: MIT
#include "systems_view.h"

#include <cstdio>

#include "cells.h"
#include "text.h"

namespace varnok::top {

SystemsView systems_view(const Model &model, const std::vector<Column> &columns,
                         std::optional<size_t> width) {
    std::vector<TableColumn> table_columns;
    for (const Column id : columns) {
        const ColumnInfo &info = column_info(id);
        table_columns.push_back({info.heading, info.number, false});
    }
    SystemsView view;
    std::vector<TableRow> rows;
    for (const SystemRow *row : flatten(model)) {
        TableRow cells;
        for (const Column id : columns) {
            cells.cells.push_back(system_cell(id, *row));
        }
        rows.push_back(std::move(cells));
        view.paths.push_back(row->path);
    }
    TableRow total;
    for (const Column id : columns) {
        total.cells.push_back(system_cell(id, model.total));
    }
    rows.push_back(std::move(total));
    view.table = layout_table(table_columns, rows, width);
    return view;
}

std::string title_line(const Model &model, double interval) {
    char seconds[32];
    (void)std::snprintf(seconds, sizeof seconds, "%g", interval);
    const std::string types = types_cell(model.types);
    return "varnok-top  " + printable(model.hypervisor) + "  " + tool::stamp_text(model.stamp) +
           "  interval " + seconds + "s" + (types.empty() ? "" : "  " + types);
}

} // namespace varnok::top
