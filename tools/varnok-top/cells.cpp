// SPDX-License-Identifier: MIT
#include "cells.h"

#include <algorithm>

#include "text.h"
#include "unreadable.h"
#include "value_cells.h"

namespace varnok::top {

namespace {

// Turns the marker of an unreadable counter into an empty optional, the form that duration_cell
// takes. A CPU's row needs this step; a system's times are passed on directly.
std::optional<uint64_t> readable(uint64_t counter) {
    if (tool::unreadable(counter)) {
        return std::nullopt;
    }
    return counter;
}

// Whether the column is one of the CPU times, so that the cells below need no case for each time
// of the catalogue.
bool is_time(Column id) {
    const std::vector<Column> &times = cpu_times();
    return std::find(times.begin(), times.end(), id) != times.end();
}

} // namespace

std::string printable(const std::string &bytes) {
    return tool::terminal_text(bytes, tool::Charset::ascii);
}

// The tool:: prefix is needed: plain share_text is the function below, which would add a percent
// sign to the cell.
std::string share_cell(const std::optional<double> &percent) {
    return percent ? tool::share_text(*percent) : "-";
}

// Without the tool:: prefix this would call itself, since a double converts to the optional
// parameter.
std::string share_text(const std::optional<double> &percent) {
    return percent ? tool::share_text(*percent) + "%" : "-";
}

// There are two ways to "-": no value was given, or duration_text has no text for it.
std::string duration_cell(const std::optional<uint64_t> &microseconds) {
    const std::optional<std::string> text =
        microseconds ? tool::duration_text(*microseconds) : std::nullopt;
    return text.value_or("-");
}

std::string types_cell(const TypeCounts &types) {
    std::string text;
    for (const auto &[type, count] : types) {
        text += (text.empty() ? "" : " ") + printable(type) + "(" + std::to_string(count) + ")";
    }
    return text;
}

std::string memory_cell(uint64_t kib) {
    return tool::memory_text(kib).value_or("-");
}

std::string number_cell(uint64_t value) {
    return tool::counter_text(value).value_or("-");
}

// The name is indented by two spaces per level, so depth 2 gives four. The bar's cell stays empty,
// and a column without a case here is a time or else a value that value_text formats.
std::string system_cell(Column column, const SystemRow &row) {
    switch (column) {
    case Column::name:
        return std::string(static_cast<size_t>(row.depth) * 2, ' ') + printable(row.name);
    case Column::cpus:
        return row.cpu_count < 0 ? "-" : std::to_string(row.cpu_count);
    case Column::type:
        return types_cell(row.types);
    case Column::busy:
        return share_cell(row.busy);
    case Column::mgmt:
        return share_cell(row.mgmt);
    case Column::bar:
        return {};
    default:
        if (is_time(column)) {
            return duration_cell(row.time(column));
        }
        return value_text(column, row);
    }
}

// Columns that mean nothing for a CPU give an empty cell, not "-". The bar is among them: cpu_view
// passes its length to the table as the row's fraction.
std::string cpu_cell(Column column, const CpuRow &row) {
    switch (column) {
    case Column::name:
        return printable(row.name);
    case Column::type:
        return printable(row.type);
    case Column::busy:
        return share_cell(row.busy);
    case Column::mgmt:
        return share_cell(row.mgmt);
    default:
        return is_time(column) ? duration_cell(readable(row.time(column))) : std::string();
    }
}

} // namespace varnok::top
