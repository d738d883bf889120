// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::top {

namespace {

using tool::Place;
using tool::place_bit;

// The rows of the tables: the hypervisor and the systems of a tree of
// levels, their CPUs, the hypervisor and the guests of a tree of guests.
constexpr unsigned LEVELS = place_bit(Place::top) | place_bit(Place::system);
// The masks are sets of places, tested with a bitwise and; a table of rows at several places shows
// a column if at least one of them has it.
constexpr unsigned CPUS = place_bit(Place::cpu);
constexpr unsigned GUESTS = place_bit(Place::guest_top) | place_bit(Place::guest);
constexpr unsigned ALL = LEVELS | CPUS | GUESTS;

// The columns, those of this table first: of the catalogue's data that it
// leaves out, the CPUs' times, in the tables of levels and CPUs.
std::vector<ColumnInfo> top_columns() {
    // The order here is the order of the default columns in the tables and of the keys in the JSON
    // times. Sort keys must be unique, as column_of_key returns the first match. Defaults of 0, as
    // for MGMTIME, mean that the column appears only when --output lists it.
    std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", "NAME", 'n', false, ALL, ALL,
         "system or guest name (indented below its parent) or CPU address"},
        {Column::cpus, "CPUS", "CPUS", 'c', true, LEVELS | GUESTS, LEVELS | GUESTS,
         "number of CPUs of the system; virtual CPUs of a guest"},
        {Column::type, "TYPE", "TYPE", 'y', false, LEVELS | CPUS, LEVELS | CPUS,
         "CPU type; for a system its CPUs by type"},
        {Column::busy, "BUSY", "BUSY%", 'b', true, ALL, ALL,
         "busy share over the interval, percent of one CPU"},
        {Column::mgmt, "MGMT", "MGMT%", 'm', true, LEVELS | CPUS, LEVELS | CPUS,
         "management share over the interval, percent of one CPU"},
        {Column::cputime, "CPUTIME", "CPUTIME", 'u', true, ALL, LEVELS | CPUS, "CPU time used"},
        {Column::mgmtime, "MGMTIME", "MGMTIME", 'g', true, LEVELS | CPUS, 0, "management time"},
        {Column::onlinetime, "ONLINETIME", "ONLINE", 'o', true, ALL, ALL,
         "time online (a guest's: since it logged on)"},
        {Column::bar, "BAR", "", 0, false, CPUS, CPUS, "busy share as a bar, one CPU full width"},
        {Column::memused, "MEMUSED", "MEMUSED", 'e', true, GUESTS, GUESTS, "memory a guest uses"},
        {Column::memmax, "MEMMAX", "MEMMAX", 'x', true, GUESTS, GUESTS,
         "memory a guest may use at most"},
        {Column::weight, "WEIGHT", "WEIGHT", 'w', true, GUESTS, GUESTS,
         "current CPU weight (relative share) of a guest"},
        {Column::weightmin, "WEIGHTMIN", "WMIN", 'i', true, GUESTS, GUESTS,
         "lowest CPU weight of a guest"},
        {Column::weightmax, "WEIGHTMAX", "WMAX", 'a', true, GUESTS, GUESTS,
         "highest CPU weight of a guest"},
        {Column::flags, "FLAGS", "FLAGS", 'f', false, GUESTS, GUESTS,
         "cap: the guest's CPU share is capped, ded: dedicated CPUs"},
    };
    // A time that already has an entry above keeps its own heading, key and places. The others are
    // added with the catalogue's heading and help, without a sort key and shown only on request.
    for (const Column id : cpu_times()) {
        if (std::none_of(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; })) {
            const tool::Field &datum = tool::field(id);
            columns.push_back(
                {id, datum.heading, datum.heading, 0, true, LEVELS | CPUS, 0, datum.help});
        }
    }
    return columns;
}

} // namespace

// Built on the first call and then shared, so references and pointers to its entries stay valid.
// Building it calls cpu_times, which therefore must not call back into this function.
const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = top_columns();
    return columns;
}

const std::vector<Column> &cpu_times() {
    static const std::vector<Column> times = [] {
        std::vector<Column> ids;
        for (const tool::Field &datum : tool::all_fields()) {
            // A field counts when it is a time and a CPU has a slot for it; value_slot is negative
            // where the place does not hold the field.
            if (datum.time() && tool::value_slot(tool::Place::cpu, datum.id) >= 0) {
                ids.push_back(datum.id);
            }
        }
        return ids;
    }();
    return times;
}

// The id must have an entry in the table: the result of the search is dereferenced without a test.
// Times of a CPU qualify, because top_columns adds those it does not list.
const ColumnInfo &column_info(Column id) {
    const auto &columns = all_columns();
    return *std::find_if(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; });
}

const ColumnInfo *column_of_key(int key) {
    for (const ColumnInfo &info : all_columns()) {
        // Zero marks a column that cannot be sorted by, so it is excluded first; otherwise a key
        // of 0 would match the bar.
        if (info.key != 0 && info.key == key) {
            return &info;
        }
    }
    return nullptr;
}

// Defaults come first in table order, then the listed columns in the order given, each once. For
// CPU rows, "+onlinetime,mgmtime" keeps ONLINETIME at its default position and puts MGMTIME after
// the bar.
std::vector<Column> table_columns(const ColumnChoice &chosen, unsigned places) {
    std::vector<Column> list;
    for (const ColumnInfo &info : all_columns()) {
        if (chosen.extends && (info.defaults & places) != 0) {
            list.push_back(info.id);
        }
    }
    for (const Column id : chosen.listed) {
        if (std::find(list.begin(), list.end(), id) == list.end()) {
            list.push_back(id);
        }
    }
    // One choice serves both views, so a listed column that these rows lack is dropped here
    // without an error. The list can end up empty, for example when only MEMUSED is listed and the
    // rows are CPUs.
    std::erase_if(list, [places](Column id) { return (column_info(id).places & places) == 0; });
    return list;
}

ColumnChoice parse_column_choice(std::string_view list) {
    // The test for an empty list must come first, since front() needs at least one character.
    // "+weight" gives extends with WEIGHT listed; "weight" gives WEIGHT alone.
    const bool extends = !list.empty() && list.front() == '+';
    if (extends) {
        list.remove_prefix(1);
    }
    return {extends, tool::parse_column_list(list, all_columns(), std::vector<Column>{})};
}

} // namespace varnok::top
