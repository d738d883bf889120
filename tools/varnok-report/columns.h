// SPDX-License-Identifier: MIT
// The columns of the report's table of partitions and guests (-o).
#ifndef VARNOK_REPORT_COLUMNS_H
#define VARNOK_REPORT_COLUMNS_H

#include <string>
#include <vector>

namespace varnok::report {

struct SystemSpan;

enum class Column {
    name,
    cpus,
    avg,
    p95,
    max,
    max_at,
    avg_online,
    p95_online,
    max_online,
    entitled,
    entitled_use,
    flags,
    mem_used,
    mem_max,
    first,
    last
};

struct ColumnInfo {
    Column id;
    const char *name;
    const char *header;
    int width; // negative: left aligned
    const char *help;
};

const std::vector<ColumnInfo> &all_columns();
const ColumnInfo &column_info(Column id);
// The default columns of an LPAR hypervisor's partitions and of a z/VM
// hypervisor's guests.
std::vector<Column> lpar_columns();
std::vector<Column> zvm_columns();

// The column's text for the system (name: the name, made harmless).
std::string column_text(Column id, const std::string &name, const SystemSpan &system);

} // namespace varnok::report

#endif
