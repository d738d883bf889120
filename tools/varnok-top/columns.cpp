// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::top {

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", "NAME", 'n', false, true, true, true,
         "system or guest name (indented below its parent) or CPU address"},
        {Column::cpus, "CPUS", "CPUS", 'c', true, true, false, true,
         "number of CPUs of the system; virtual CPUs of a guest"},
        {Column::type, "TYPE", "TYPE", 'y', false, true, true, false,
         "CPU type; for a system its CPUs by type"},
        {Column::busy, "BUSY", "BUSY%", 'b', true, true, true, true,
         "busy share over the interval, percent of one CPU"},
        {Column::mgmt, "MGMT", "MGMT%", 'm', true, true, true, false,
         "management share over the interval, percent of one CPU"},
        {Column::cputime, "CPUTIME", "CPUTIME", 'u', true, true, true, true, "CPU time used"},
        {Column::mgmtime, "MGMTIME", "MGMTIME", 'g', true, true, true, false, "management time"},
        {Column::onlinetime, "ONLINETIME", "ONLINE", 'o', true, true, true, true,
         "time online (a guest's: since it logged on)"},
        {Column::bar, "BAR", "", 0, false, false, true, false,
         "busy share as a bar, one CPU full width"},
        {Column::memused, "MEMUSED", "MEMUSED", 'e', true, false, false, true,
         "memory a guest uses"},
        {Column::memmax, "MEMMAX", "MEMMAX", 'x', true, false, false, true,
         "memory a guest may use at most"},
        {Column::weight, "WEIGHT", "WEIGHT", 'w', true, false, false, true,
         "current CPU weight (relative share) of a guest"},
        {Column::weightmin, "WEIGHTMIN", "WMIN", 'i', true, false, false, true,
         "lowest CPU weight of a guest"},
        {Column::weightmax, "WEIGHTMAX", "WMAX", 'a', true, false, false, true,
         "highest CPU weight of a guest"},
        {Column::flags, "FLAGS", "FLAGS", 'f', false, false, false, true,
         "cap: the guest's CPU share is capped, ded: dedicated CPUs"},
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

std::vector<Column> systems_columns(const std::vector<Column> &chosen, bool zvm) {
    static const std::vector<Column> guest_defaults = {
        Column::name,   Column::cpus,   Column::busy,      Column::onlinetime, Column::memused,
        Column::memmax, Column::weight, Column::weightmin, Column::weightmax,  Column::flags};
    const std::vector<Column> &list = zvm && chosen == default_columns() ? guest_defaults : chosen;
    std::vector<Column> columns;
    std::copy_if(list.begin(), list.end(), std::back_inserter(columns), [zvm](Column id) {
        return zvm ? column_info(id).guests : column_info(id).systems;
    });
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
