// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::tool {

// Describes the output columns in one table and chooses which of them a snapshot prints. Lookups
// by id, by name and by layout all read this table, which is built at the first call and shared by
// reference afterwards. ColumnChoice::columns joins the parts: it takes a whole layout, or works
// out the defaults for format, layout and terminal width and lets a given list replace or extend
// them. The entries must stand in the order of the Column enumerators, because column_info uses an
// enumerator's value as the index.
const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = {
        {Column::name, "NAME", false, false, ANY,
         "hypervisor type, system or guest name, or CPU address"},
        {Column::kind, "KIND", false, false, ANY, "hypervisor, system, guest or cpu"},
        {Column::path, "PATH", false, false, ANY, "directory below ROOT"},
        {Column::system, "SYSTEM", false, false, ANY,
         "system path (LPAR1/GUEST); a CPU's: its level's"},
        {Column::type, "TYPE", false, false, LPAR, "CPU type"},
        {Column::level, "LEVEL", true, false, LPAR, "1: hypervisor (the mount point), 2: system"},
        {Column::cpus, "CPUS", true, false, ANY, "number of CPUs of a hypervisor or system"},
        {Column::systems, "SYSTEMS", true, false, ANY,
         "number of systems (guests) below a hypervisor or system"},
        {Column::busy, "BUSY", true, false, ANY,
         "busy share (% of one CPU) since start or over the interval"},
        {Column::mgmt, "MGMT", true, false, LPAR, "management share (% of one CPU), as BUSY"},
        {Column::mgmtime, "MGMTIME", true, true, LPAR, "CPU management time"},
        {Column::cputime, "CPUTIME", true, true, ANY, "CPU time (a guest's: all its vCPUs')"},
        {Column::onlinetime, "ONLINETIME", true, true, ANY, "time online (a guest's: logged on)"},
        {Column::stamp, "STAMP", false, false, ANY, "time of the refresh, local time"},
        {Column::epoch, "EPOCH", true, false, ANY, "time of the refresh, seconds since the epoch"},
        {Column::vcpus, "VCPUS", true, false, ZVM,
         "virtual CPUs of a guest; the hypervisor's CPUs"},
        {Column::memory, "MEMORY", false, false, ZVM, "memory used/maximum of a guest"},
        {Column::memmin, "MEMMIN", true, false, ZVM, "memory minimum, bytes"},
        {Column::memmax, "MEMMAX", true, false, ZVM, "memory maximum, bytes"},
        {Column::memused, "MEMUSED", true, false, ZVM, "memory used, bytes"},
        {Column::memshare, "MEMSHARE", true, false, ZVM, "memory share, bytes"},
        {Column::weight, "WEIGHT", true, false, ZVM, "current CPU weight (relative share)"},
        {Column::weightmin, "WEIGHTMIN", true, false, ZVM, "lowest CPU weight"},
        {Column::weightmax, "WEIGHTMAX", true, false, ZVM, "highest CPU weight"},
        {Column::flags, "FLAGS", false, false, ZVM, "cap: capped share, ded: dedicated CPUs"},
        {Column::capped, "CAPPED", true, false, ZVM, "1: the CPU share is capped"},
        {Column::dedicated, "DEDICATED", true, false, ZVM, "1: dedicated CPUs"},
        {Column::using_share, "USING", true, false, ZVM, "samples using a CPU, percent"},
        {Column::cpudelay, "CPUDELAY", true, false, ZVM, "samples waiting for a CPU, percent"},
        {Column::memdelay, "MEMDELAY", true, false, ZVM, "samples waiting for memory, percent"},
        {Column::idle, "IDLE", true, false, ZVM, "samples idle, percent"},
        {Column::other, "OTHER", true, false, ZVM, "samples in other states, percent"},
        {Column::samples, "SAMPLES", true, false, ZVM, "samples taken of the guest"},
        {Column::sampleusing, "SAMPLEUSING", true, false, ZVM, "samples using a CPU"},
        {Column::samplecpudelay, "SAMPLECPUDELAY", true, false, ZVM, "samples waiting for a CPU"},
        {Column::samplememdelay, "SAMPLEMEMDELAY", true, false, ZVM, "samples waiting for memory"},
        {Column::sampleidle, "SAMPLEIDLE", true, false, ZVM, "samples idle"},
        {Column::sampleother, "SAMPLEOTHER", true, false, ZVM, "samples in other states"},
    };
    return columns;
}

const ColumnInfo &column_info(Column id) {
    // The index is not checked: Column::path has the value 2 and gets the third entry. A column
    // added to the enum but not at the same place in the table would yield another column's
    // description or read past the end.
    return all_columns()[static_cast<size_t>(id)];
}

namespace {

// A table gets a fixed set of columns. The other formats start from the whole z/VM layout and take
// columns away, so a new ZVM column appears in them without a change here.
std::vector<Column> zvm_defaults(Format format) {
    if (format == Format::table) {
        return {Column::name,       Column::vcpus,  Column::busy,   Column::cputime,
                Column::onlinetime, Column::memory, Column::weight, Column::flags};
    }
    std::vector<Column> columns = layout_columns(true);
    // MEMORY and FLAGS are texts made for people; MEMUSED, MEMMAX, CAPPED and DEDICATED stay and
    // carry the same facts as numbers. remove_if keeps the order of the rest, which the insertion
    // for JSON counts on.
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [](Column id) {
                                     return id == Column::memory || id == Column::flags ||
                                            (id == Column::path || id == Column::system);
                                 }),
                  columns.end());
    if (format == Format::json) {
        // After the removal the list begins NAME, KIND, CPUS, so position 2 puts PATH and SYSTEM
        // back at their places in the table. Raw and pairs output goes without both.
        columns.insert(columns.begin() + 2, {Column::path, Column::system});
    }
    return columns;
}

} // namespace

std::vector<Column> layout_columns(bool zvm) {
    std::vector<Column> columns;
    for (const ColumnInfo &info : all_columns()) {
        // The layouts are bits: ANY is 3, and 3 & ZVM is 2, so such a column belongs to both
        // trees, while LPAR & ZVM is 0 and leaves TYPE out of a z/VM tree.
        if ((info.layouts & (zvm ? ZVM : LPAR)) != 0) {
            columns.push_back(info.id);
        }
    }
    return columns;
}

// The terminal's width matters only for an LPAR table; z/VM trees are handed on before tree or
// width is looked at.
std::vector<Column> default_columns(Format format, bool tree, size_t terminal_width, bool zvm) {
    if (zvm) {
        return zvm_defaults(format);
    }
    std::vector<Column> columns = {Column::name,    Column::type,      Column::cpus,
                                   Column::systems, Column::busy,      Column::mgmtime,
                                   Column::cputime, Column::onlinetime};
    if (format == Format::json) {
        // Each insertion shifts the positions for the next, so their order matters. After this one
        // the list begins NAME, KIND, PATH, SYSTEM, TYPE, CPUS; LEVEL then goes in at 5, before
        // CPUS, and MGMT at 9, before MGMTIME. With the stamps at the end, the result equals
        // layout_columns(false).
        columns.insert(columns.begin() + 1, {Column::kind, Column::path, Column::system});
        columns.insert(columns.begin() + 5, Column::level);
        columns.insert(columns.begin() + 9, Column::mgmt);
        columns.push_back(Column::stamp);
        columns.push_back(Column::epoch);
    } else if (format == Format::table && terminal_width >= WIDE_TERMINAL) {
        // The width is tested before tree, so a list on a wide terminal gets PATH and not SYSTEM.
        columns.insert(columns.begin() + 1, Column::path);
    } else if (!tree || format != Format::table) {
        // Reached by raw, pairs and a list on a narrow terminal. A narrow tree table gets neither
        // column.
        columns.insert(columns.begin() + 1, Column::system);
    }
    return columns;
}

// With all set, a list is not even parsed; the command line refuses the two together before this
// matters.
std::vector<Column> ColumnChoice::columns(Format format, bool tree, bool zvm) const {
    if (all) {
        return layout_columns(zvm);
    }
    const std::vector<Column> defaults = default_columns(format, tree, terminal_width, zvm);
    return list ? parse_columns(*list, defaults) : defaults;
}

Column parse_column(std::string_view word) {
    // The second argument selects another overload, so this is no recursion.
    return tool::parse_column(word, all_columns()).id;
}

std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults) {
    // The whole table is searched, whatever the layout: a z/VM column can be named for an LPAR
    // tree too.
    return parse_column_list(list, all_columns(), defaults);
}

} // namespace varnok::tool
