// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::top {

namespace {

// The columns, those of this table first: of the catalogue's data that it
// leaves out, the CPUs' times, in both views.
std::vector<ColumnInfo> top_columns() {
    std::vector<ColumnInfo> columns = {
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
    for (const Column id : cpu_times()) {
        if (std::none_of(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; })) {
            const tool::Field &datum = tool::field(id);
            columns.push_back(
                {id, datum.heading, datum.heading, 0, true, true, true, false, datum.help});
        }
    }
    return columns;
}

} // namespace

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = top_columns();
    return columns;
}

const std::vector<Column> &cpu_times() {
    static const std::vector<Column> times = [] {
        std::vector<Column> ids;
        for (const tool::Field &datum : tool::all_fields()) {
            if (datum.time() && tool::value_slot(tool::Place::cpu, datum.id) >= 0) {
                ids.push_back(datum.id);
            }
        }
        return ids;
    }();
    return times;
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

namespace {

// The defaults, when the choice extends them, then the columns listed; only
// those that pass shown.
template <typename Shown>
std::vector<Column> chosen_columns(const ColumnChoice &chosen, const std::vector<Column> &defaults,
                                   Shown shown) {
    std::vector<Column> list = chosen.extends ? defaults : std::vector<Column>{};
    for (const Column id : chosen.listed) {
        if (std::find(list.begin(), list.end(), id) == list.end()) {
            list.push_back(id);
        }
    }
    std::vector<Column> columns;
    std::copy_if(list.begin(), list.end(), std::back_inserter(columns), shown);
    return columns;
}

} // namespace

std::vector<Column> systems_columns(const ColumnChoice &chosen, bool zvm) {
    static const std::vector<Column> guest_defaults = {
        Column::name,   Column::cpus,   Column::busy,      Column::onlinetime, Column::memused,
        Column::memmax, Column::weight, Column::weightmin, Column::weightmax,  Column::flags};
    return chosen_columns(chosen, zvm ? guest_defaults : default_columns(), [zvm](Column id) {
        return zvm ? column_info(id).guests : column_info(id).systems;
    });
}

std::vector<Column> cpu_columns(const ColumnChoice &chosen) {
    return chosen_columns(chosen, default_columns(),
                          [](Column id) { return column_info(id).cpus; });
}

std::vector<Column> parse_columns(std::string_view list) {
    return tool::parse_column_list(list, all_columns(), default_columns());
}

ColumnChoice parse_column_choice(std::string_view list) {
    const bool extends = !list.empty() && list.front() == '+';
    if (extends) {
        list.remove_prefix(1);
    }
    return {extends, tool::parse_column_list(list, all_columns(), std::vector<Column>{})};
}

} // namespace varnok::top
