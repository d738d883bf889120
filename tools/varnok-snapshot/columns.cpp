// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::tool {

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", false, false, "hypervisor type, system name or CPU address"},
        {Column::kind, "KIND", false, false, "hypervisor, system or cpu"},
        {Column::path, "PATH", false, false, "directory below ROOT"},
        {Column::system, "SYSTEM", false, false, "system path (LPAR1/GUEST); a CPU's: its level's"},
        {Column::type, "TYPE", false, false, "CPU type"},
        {Column::level, "LEVEL", true, false, "1: hypervisor (the mount point), 2: system"},
        {Column::cpus, "CPUS", true, false, "number of CPUs of a hypervisor or system"},
        {Column::systems, "SYSTEMS", true, false, "number of systems below a hypervisor or system"},
        {Column::busy, "BUSY", true, false,
         "busy share, percent of one CPU: since start, or over the interval"},
        {Column::mgmt, "MGMT", true, false,
         "management share, percent of one CPU: since start, or over the interval"},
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

std::vector<Column> default_columns(Format format, bool tree, size_t terminal_width) {
    std::vector<Column> columns = {Column::name,    Column::type,      Column::cpus,
                                   Column::systems, Column::busy,      Column::mgmtime,
                                   Column::cputime, Column::onlinetime};
    if (format == Format::json) {
        columns.insert(columns.begin() + 1, {Column::kind, Column::path, Column::system});
        columns.insert(columns.begin() + 5, Column::level);
        columns.insert(columns.begin() + 9, Column::mgmt);
        columns.push_back(Column::stamp);
        columns.push_back(Column::epoch);
    } else if (format == Format::table && terminal_width >= WIDE_TERMINAL) {
        columns.insert(columns.begin() + 1, Column::path);
    } else if (!tree || format != Format::table) {
        columns.insert(columns.begin() + 1, Column::system);
    }
    return columns;
}

Column parse_column(std::string_view word) {
    return tool::parse_column(word, all_columns()).id;
}

std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults) {
    return parse_column_list(list, all_columns(), defaults);
}

} // namespace varnok::tool
