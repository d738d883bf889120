// SPDX-License-Identifier: MIT
#include "columns.h"

#include <cstdio>
#include <ctime>

#include "format.h"
#include "span.h"
#include "text.h"

namespace varnok::report {

// Describes the columns of the table and produces the text of their cells. The records must stand
// in the order of the Column enumeration, because column_info uses the enumerator as an index into
// them. column_text formats the figures kept for partitions and guests alike and hands the
// remaining columns to guest_text, which shows "-" for a system without guest data.
const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", "NAME", -10, "partition or guest name"},
        {Column::cpus, "CPUS", "CPUS", 4, "online CPUs (virtual for a guest), last seen"},
        {Column::avg, "AVG", "AVG", 6, "busy CPUs, average"},
        {Column::p95, "P95", "P95", 6, "busy CPUs, 95th percentile"},
        {Column::max, "MAX", "MAX", 6, "busy CPUs, maximum"},
        {Column::max_at, "MAXAT", "MAX AT", 11, "time of the maximum"},
        {Column::avg_online, "AVG%", "AVG%", 6, "busy in % of its online CPUs, average"},
        {Column::p95_online, "P95%", "P95%", 6, "busy in % of its online CPUs, 95th pct."},
        {Column::max_online, "MAX%", "MAX%", 6, "busy in % of its online CPUs, maximum"},
        {Column::entitled, "ENT", "ENT", 6, "CPUs its weight entitles it to, average"},
        {Column::entitled_use, "ENT%", "ENT%", 6, "busy in % of its entitlement, average"},
        {Column::flags, "FLAGS", "FLAGS", 7, "cap: capped, ded: dedicated CPUs"},
        {Column::mem_used, "MEMUSED", "MEMUSED", 7, "memory used, average"},
        {Column::mem_max, "MEMMAX", "MEMMAX", 7, "memory maximum"},
        {Column::first, "FIRST", "FIRST", 11, "first interval it was seen in"},
        {Column::last, "LAST", "LAST", 11, "last interval it was seen in"},
    };
    return columns;
}

const ColumnInfo &column_info(Column id) {
    // Column::p95 has the value 3 and so finds the fourth record. at() throws for an enumerator
    // that has no record.
    return all_columns().at(static_cast<size_t>(id));
}

// Entitlement is left out because figures.cpp works it out only for z/VM intervals, and flags and
// memory because they need guest data.
std::vector<Column> lpar_columns() {
    return {Column::name,       Column::cpus,       Column::avg,        Column::p95,   Column::max,
            Column::avg_online, Column::p95_online, Column::max_online, Column::max_at};
}

std::vector<Column> zvm_columns() {
    return {Column::name,     Column::cpus,     Column::avg,          Column::p95,
            Column::max,      Column::entitled, Column::entitled_use, Column::flags,
            Column::mem_used, Column::mem_max};
}

namespace {

std::string memory(uint64_t kib) {
    return tool::memory_text(kib).value_or("-");
}

std::string guest_text(Column id, const SystemSpan &system) {
    // Everything below except the default dereferences guest, so a system without one has to leave
    // here.
    if (!system.guest) {
        return "-";
    }
    switch (id) {
    case Column::flags:
        // "?" marks a guest whose flags could not be told, as opposed to "-" for a system that is
        // no guest.
        return tool::flags_text(system.guest->capped, system.guest->dedicated).value_or("?");
    case Column::mem_used:
        // The count is tested first to avoid a division by zero. The average is cut to whole KiB:
        // a sum of 1001 over 2 samples gives 500.
        return system.mem_used_count == 0
                   ? "-"
                   : memory(static_cast<uint64_t>(system.mem_used_sum /
                                                  static_cast<double>(system.mem_used_count)));
    case Column::mem_max:
        return memory(system.guest->mem_max_kib);
    default:
        return "-";
    }
}

} // namespace

std::string column_text(Column id, const std::string &name, const SystemSpan &system) {
    switch (id) {
    case Column::name:
        return tool::terminal_text(name, tool::locale_charset());
    case Column::cpus:
        return std::to_string(system.cpus);
    case Column::avg:
        return cpus_text(system.busy.average());
    case Column::p95:
        return cpus_text(system.busy.percentile(P95));
    case Column::max:
        return cpus_text(peak_value(system.busy));
    case Column::max_at:
        // Without a maximum there is no time to show, so the pointer-like result is tested before
        // it is used.
        return system.busy.maximum() ? short_time(system.busy.maximum()->at) : "-";
    case Column::avg_online:
        return percent_text(system.online_percent.average());
    case Column::p95_online:
        return percent_text(system.online_percent.percentile(P95));
    case Column::max_online:
        return percent_text(peak_value(system.online_percent));
    case Column::entitled:
        return cpus_text(system.entitlement.average());
    case Column::entitled_use:
        return percent_text(system.entitlement_use.average());
    case Column::first:
        return short_time(system.first_seen);
    case Column::last:
        return short_time(system.last_seen);
    // An enumerator added without a case here ends up as "-" by way of guest_text, not as an
    // error.
    default:
        return guest_text(id, system);
    }
}

} // namespace varnok::report
