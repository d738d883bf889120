// SPDX-License-Identifier: MIT
#include "cpu_view.h"

#include "cells.h"

namespace varnok::top {

// The hypervisor's path is just ".", which says little in a title, so its name is shown instead. A
// negative CPU count shows as "-".
std::string cpu_view_title(const SystemRow &system) {
    return "CPUs of " + printable(system.path == "." ? system.name : system.path) + ": " +
           (system.cpu_count < 0 ? std::string("-") : std::to_string(system.cpu_count)) +
           ", busy " + share_text(system.busy) + ", management " + share_text(system.mgmt);
}

TableText cpu_view(const SystemRow &system, const std::vector<Column> &columns,
                   std::optional<size_t> width) {
    std::vector<TableColumn> table_columns;
    for (const Column id : columns) {
        const ColumnInfo &info = column_info(id);
        // The last member marks the bar's column, whose cells are empty and which is drawn from
        // the fraction of each row.
        table_columns.push_back({info.heading, info.number, id == Column::bar});
    }
    std::vector<TableRow> rows;
    for (const CpuRow &cpu : system.cpus) {
        TableRow row;
        for (const Column id : columns) {
            row.cells.push_back(cpu_cell(id, cpu));
        }
        // Busy is in percent of one CPU, so 50 gives half a bar. An unreadable share draws none,
        // while its BUSY cell still shows "-".
        row.fraction = cpu.busy.value_or(0) / 100.0;
        rows.push_back(std::move(row));
    }
    return layout_table(table_columns, rows, width);
}

// The entries are positional and must keep the order of DetailsWords, as in guest_view_words.
const DetailsWords &cpu_view_words() {
    static const DetailsWords words = {
        "varnok-top keys",
        "the CPU view",
        {"  Enter                 show the CPUs of the selected system",
         "  Escape                back to the systems"},
        "CPUs",
        false,
        "",
        nullptr,
        nullptr,
    };
    return words;
}

} // namespace varnok::top
