// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace varnok::tool {

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", false, false, "hypervisor type, system name or CPU address"},
        {Column::kind, "KIND", false, false, "hypervisor, system or cpu"},
        {Column::path, "PATH", false, false, "directory below ROOT"},
        {Column::type, "TYPE", false, false, "CPU type"},
        {Column::level, "LEVEL", true, false, "1: hypervisor (the mount point), 2: system"},
        {Column::cpus, "CPUS", true, false, "number of CPUs of a hypervisor or system"},
        {Column::systems, "SYSTEMS", true, false, "number of systems below a hypervisor or system"},
        {Column::busy, "BUSY", true, false,
         "busy share, percent: since start, or over the interval"},
        {Column::mgmtime, "MGMTIME", true, true, "CPU management time"},
        {Column::cputime, "CPUTIME", true, true, "CPU time"},
        {Column::onlinetime, "ONLINETIME", true, true, "time online"},
        {Column::stamp, "STAMP", false, false, "time of the refresh, local time"},
        {Column::epoch, "EPOCH", true, false, "time of the refresh, seconds since the epoch"},
    };
    return columns;
}

const ColumnInfo &column_info(Column id) {
    return all_columns()[static_cast<size_t>(id)];
}

std::vector<Column> default_columns(Format format, size_t terminal_width) {
    std::vector<Column> columns = {Column::name,    Column::type,      Column::cpus,
                                   Column::systems, Column::busy,      Column::mgmtime,
                                   Column::cputime, Column::onlinetime};
    if (format == Format::json) {
        columns.insert(columns.begin() + 1, {Column::kind, Column::path});
        columns.insert(columns.begin() + 4, Column::level);
        columns.push_back(Column::stamp);
        columns.push_back(Column::epoch);
    } else if (format == Format::table && terminal_width >= WIDE_TERMINAL) {
        columns.insert(columns.begin() + 1, Column::path);
    }
    return columns;
}

Column parse_column(std::string_view word) {
    const auto &known = all_columns();
    const auto found = std::find_if(known.begin(), known.end(), [&](const ColumnInfo &info) {
        const std::string_view name = info.name;
        return name.size() == word.size() &&
               std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
                   return a == std::toupper(static_cast<unsigned char>(b));
               });
    });
    if (found == known.end()) {
        throw UsageError(word.empty() ? std::string("empty column name")
                                      : "unknown column: " + std::string(word));
    }
    return found->id;
}

std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults) {
    std::vector<Column> columns;
    if (!list.empty() && list.front() == '+') {
        columns = defaults;
        list.remove_prefix(1);
    }
    for (;;) {
        const size_t comma = list.find(',');
        const Column column = parse_column(list.substr(0, comma));
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
            columns.push_back(column);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return columns;
}

} // namespace varnok::tool
