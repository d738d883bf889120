// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace varnok::tool {

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", 0.1, false, "hypervisor type, system name or CPU address"},
        {Column::kind, "KIND", 0.1, false, "hypervisor, system or cpu"},
        {Column::path, "PATH", 0.1, false, "directory below ROOT"},
        {Column::type, "TYPE", 0.1, false, "CPU type"},
        {Column::level, "LEVEL", 0.1, true, "1: hypervisor (the mount point), 2: system"},
        {Column::cpus, "CPUS", 0.1, true, "number of CPUs of a hypervisor or system"},
        {Column::systems, "SYSTEMS", 0.1, true, "number of systems below a hypervisor or system"},
        {Column::mgmtime, "MGMTIME", 0.1, true, "CPU management time, microseconds"},
        {Column::cputime, "CPUTIME", 0.1, true, "CPU time, microseconds"},
        {Column::onlinetime, "ONLINETIME", 0.1, true, "time online, microseconds"},
        {Column::busy, "BUSY", 0.1, true, "busy share over the interval, percent"},
        {Column::stamp, "STAMP", 0.1, false, "time of the refresh, local time"},
        {Column::epoch, "EPOCH", 0.1, true, "time of the refresh, seconds since the epoch"},
    };
    return columns;
}

const ColumnInfo &column_info(Column id) {
    const auto &columns = all_columns();
    return *std::find_if(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; });
}

std::vector<Column> default_columns(bool json, bool interval) {
    std::vector<Column> columns = {Column::name,    Column::type,      Column::level,
                                   Column::cpus,    Column::systems,   Column::mgmtime,
                                   Column::cputime, Column::onlinetime};
    if (interval) {
        columns.push_back(Column::busy);
    }
    columns.push_back(Column::stamp);
    columns.push_back(Column::epoch);
    if (json) {
        columns.insert(columns.begin() + 1, {Column::kind, Column::path});
    }
    return columns;
}

std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults) {
    std::vector<Column> columns;
    if (!list.empty() && list.front() == '+') {
        columns = defaults;
        list.remove_prefix(1);
    }
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        const auto &known = all_columns();
        const auto found = std::find_if(known.begin(), known.end(), [&](const ColumnInfo &info) {
            const std::string_view name = info.name;
            return name.size() == word.size() &&
                   std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
                       return a == std::toupper(static_cast<unsigned char>(b));
                   });
        });
        if (found == known.end()) {
            throw UsageError(word.empty() ? std::string("empty column name in --output")
                                          : "unknown column: " + std::string(word));
        }
        if (std::find(columns.begin(), columns.end(), found->id) == columns.end()) {
            columns.push_back(found->id);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return columns;
}

} // namespace varnok::tool
