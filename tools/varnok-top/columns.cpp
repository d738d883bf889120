// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::top {

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", "NAME", 'n', false, true, true,
         "system name (indented below its parent) or CPU address"},
        {Column::cpus, "CPUS", "CPUS", 'c', true, true, false, "number of CPUs of the system"},
        {Column::type, "TYPE", "TYPE", 'y', false, true, true,
         "CPU type; for a system its CPUs by type"},
        {Column::busy, "BUSY", "BUSY%", 'b', true, true, true,
         "busy share over the interval, percent of one CPU"},
        {Column::mgmt, "MGMT", "MGMT%", 'm', true, true, true,
         "management share over the interval, percent of one CPU"},
        {Column::cputime, "CPUTIME", "CPUTIME", 'u', true, true, true, "CPU time used"},
        {Column::mgmtime, "MGMTIME", "MGMTIME", 'g', true, true, true, "management time"},
        {Column::onlinetime, "ONLINETIME", "ONLINE", 'o', true, true, true, "time online"},
        {Column::bar, "BAR", "", 0, false, false, true, "busy share as a bar, one CPU full width"},
    };
    return columns;
}

const ColumnInfo &column_info(Column id) {
    const auto &columns = all_columns();
    return *std::find_if(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; });
}

const ColumnInfo *column_of_key(int key) {
    for (const ColumnInfo &info : all_columns()) {
        if (info.key != 0 && info.key == key) {
            return &info;
        }
    }
    return nullptr;
}

std::vector<Column> default_columns() {
    return {Column::name, Column::cpus,    Column::type,       Column::busy,
            Column::mgmt, Column::cputime, Column::onlinetime, Column::bar};
}

std::vector<Column> systems_columns(const std::vector<Column> &chosen) {
    std::vector<Column> columns;
    std::copy_if(chosen.begin(), chosen.end(), std::back_inserter(columns),
                 [](Column id) { return column_info(id).systems; });
    return columns;
}

std::vector<Column> cpu_columns(const std::vector<Column> &chosen) {
    std::vector<Column> columns;
    std::copy_if(chosen.begin(), chosen.end(), std::back_inserter(columns),
                 [](Column id) { return column_info(id).cpus; });
    return columns;
}

std::vector<Column> parse_columns(std::string_view list) {
    return tool::parse_column_list(list, all_columns(), default_columns());
}

} // namespace varnok::top
