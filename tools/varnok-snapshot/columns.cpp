// SPDX-License-Identifier: MIT
#include "columns.h"

#include <algorithm>

namespace varnok::tool {

namespace {

constexpr unsigned LEVEL_PLACES =
    place_bit(Place::top) | place_bit(Place::system) | place_bit(Place::cpu);
constexpr unsigned GUEST_PLACES = place_bit(Place::guest_top) | place_bit(Place::guest);

std::vector<ColumnInfo> catalogue_columns() {
    std::vector<ColumnInfo> columns;
    for (const Field &field : all_fields()) {
        if (field.heading != nullptr) {
            columns.push_back({field.id, field.heading, field.number, field.time(),
                               (field.places & LEVEL_PLACES) != 0,
                               (field.places & GUEST_PLACES) != 0, field.help});
        }
    }
    return columns;
}

} // namespace

const std::vector<ColumnInfo> &all_columns() {
    static const std::vector<ColumnInfo> columns = catalogue_columns();
    return columns;
}

const ColumnInfo &column_info(Column id) {
    const std::vector<ColumnInfo> &columns = all_columns();
    return *std::find_if(columns.begin(), columns.end(),
                         [id](const ColumnInfo &info) { return info.id == id; });
}

namespace {

std::vector<Column> zvm_defaults(Format format) {
    if (format == Format::table) {
        return {Column::name,       Column::vcpus,  Column::busy,   Column::cputime,
                Column::onlinetime, Column::memory, Column::weight, Column::flags};
    }
    std::vector<Column> columns = layout_columns(true);
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [](Column id) {
                                     return id == Column::memory || id == Column::flags ||
                                            (id == Column::path || id == Column::system);
                                 }),
                  columns.end());
    if (format == Format::json) {
        columns.insert(columns.begin() + 2, {Column::path, Column::system});
    }
    return columns;
}

} // namespace

std::vector<Column> layout_columns(bool zvm) {
    std::vector<Column> columns;
    for (const ColumnInfo &info : all_columns()) {
        if (zvm ? info.guests : info.levels) {
            columns.push_back(info.id);
        }
    }
    return columns;
}

std::vector<Column> default_columns(Format format, bool tree, size_t terminal_width, bool zvm) {
    if (zvm) {
        return zvm_defaults(format);
    }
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

std::vector<Column> ColumnChoice::columns(Format format, bool tree, bool zvm) const {
    if (all) {
        return layout_columns(zvm);
    }
    const std::vector<Column> defaults = default_columns(format, tree, terminal_width, zvm);
    return list ? parse_columns(*list, defaults) : defaults;
}

Column parse_column(std::string_view word) {
    return tool::parse_column(word, all_columns()).id;
}

std::vector<Column> parse_columns(std::string_view list, const std::vector<Column> &defaults) {
    return parse_column_list(list, all_columns(), defaults);
}

} // namespace varnok::tool
