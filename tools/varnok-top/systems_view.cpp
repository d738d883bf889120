// SPDX-License-Identifier: MIT
#include "systems_view.h"

#include <algorithm>

#include "cells.h"
#include "text.h"

namespace varnok::top {

// Headings and cells come from the same column list in the same order, so a cell's index is its
// column's index, as layout_table expects.
SystemsView systems_view(const Model &model, const std::vector<Column> &columns,
                         std::optional<size_t> width) {
    std::vector<TableColumn> table_columns;
    for (const Column id : columns) {
        const ColumnInfo &info = column_info(id);
        // The second value right-aligns number columns. No column is a bar, so the rows' fraction
        // stays at 0 unused.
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
        // Pushed in step with the row, so paths[i] belongs to table.rows[i]; the total's index
        // equals paths.size() and has no path.
        view.paths.push_back(row->path);
    }
    TableRow total;
    for (const Column id : columns) {
        total.cells.push_back(system_cell(id, model.total));
    }
    // Added before the layout so that the total's cells count towards the column widths too.
    rows.push_back(std::move(total));
    view.table = layout_table(table_columns, rows, width);
    return view;
}

std::string title_line(const Model &model, std::optional<size_t> width) {
    const std::string basis =
        model.interval > 0 ? "interval " + std::to_string(model.interval) + "s" : "since online";
    const std::string types = types_cell(model.total.types);
    // A partition's CPUs are logical, counted by type; CPUs without a type
    // (a guest's virtual ones) by number, with the hypervisor's.
    std::string after = "  " + basis;
    if (!has_cpu_types(model)) {
        const tool::PlaceWords &top = tool::place_words(model.root.place);
        const tool::PlaceWords &members = tool::place_words(member_place(model));
        // A negative count shows as "-" here, while a negative total below becomes 0.
        const std::string cpus =
            model.root.cpu_count >= 0 ? std::to_string(model.root.cpu_count) : "-";
        after += "  " + cpus + " " + top.cpus + ", " + members.many + " " +
                 std::to_string(std::max(model.total.cpu_count, 0)) + " " + members.cpus;
    } else if (!types.empty()) {
        // With types known but none to list, the title ends after the basis.
        after += "  logical " + types;
    }
    const std::string stamp = tool::stamp_text(model.stamp);
    std::string title = printable(model.hypervisor) + "  " + stamp + after;
    if (!width || title.size() <= *width) {
        return title;
    }
    // "YYYY-MM-DD HH:MM:SS": the time of day is what changes.
    const size_t time_of_day = stamp.find(' ');
    // In that form the space is at index 10, so the text from 11 on stays and the title loses 11
    // characters. A stamp without a space stays whole. Nothing more is cut, so the result can
    // still exceed width.
    return printable(model.hypervisor) + "  " +
           (time_of_day == std::string::npos ? stamp : stamp.substr(time_of_day + 1)) + after;
}

} // namespace varnok::top
