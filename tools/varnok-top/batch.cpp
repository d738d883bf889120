// SPDX-License-Identifier: MIT
#include "batch.h"

#include <algorithm>
#include <cinttypes>

#include "cells.h"
#include "cpu_view.h"
#include "keys.h"
#include "systems_view.h"
#include "text.h"
#include "unreadable.h"

namespace varnok::top {

namespace {

// A JSON string of bytes: invalid UTF-8 (and the backslash) as \xHH as in
// varnok-snapshot's JSON, then the escapes JSON itself needs.
std::string json_string(const std::string &bytes) {
    // Invalid bytes become \xHH first, and the loop below then doubles that backslash: a lone byte
    // 0xff ends up as \\xff in the JSON, which a parser reads back as the four characters \xff.
    const std::string text = tool::escape_invalid_utf8(bytes);
    std::string out = "\"";
    for (const char c : text) {
        // The cast matters where char is signed: a byte of a multi-byte UTF-8 character would be
        // negative, pass the test for control characters and be escaped instead of copied.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A share with two decimals as a bare JSON number, so 87.456 gives 87.46; a share without a value
// gives null, which keeps it apart from a real 0.00.
std::string json_share(const std::optional<double> &percent) {
    if (!percent) {
        return "null";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f", *percent);
    return text;
}

// Takes a value whose absence is already expressed by the optional; the overload below takes a raw
// counter and tests for the unreadable marker itself. The argument's type picks between them,
// which lets json_times serve both kinds of row.
std::string json_counter(const std::optional<uint64_t> &value) {
    return value ? std::to_string(*value) : "null";
}

std::string json_counter(uint64_t value) {
    return tool::unreadable(value) ? "null" : std::to_string(value);
}

// An object of counts by type, such as {"CP":4,"ZIIP":2}, or {} without types. A size above 1
// means that something follows the opening brace, so a comma is due.
std::string json_types(const TypeCounts &types) {
    std::string out = "{";
    for (const auto &[type, count] : types) {
        out += (out.size() > 1 ? "," : "") + json_string(type) + ":" + std::to_string(count);
    }
    return out + "}";
}

// The times of a CPU, or their sums over a system's CPUs, each under its
// key, in the order of the columns.
template <typename Row> std::string json_times(const Row &row) {
    // The loop runs over all_columns and only filters by cpu_times, since the order of the keys is
    // that of the columns. Each pair brings its own leading comma, so the result must follow
    // another member of the object.
    const std::vector<Column> &times = cpu_times();
    std::string out;
    for (const ColumnInfo &info : all_columns()) {
        if (std::find(times.begin(), times.end(), info.id) != times.end()) {
            out += ",\"" + tool::field_key(tool::field(info.id)) +
                   "\":" + json_counter(row.time(info.id));
        }
    }
    return out;
}

// Name, path and type go through json_string because they are raw bytes. The times come last, as
// json_times starts with a comma.
std::string json_cpu(const CpuRow &cpu) {
    return "{\"path\":" + json_string(cpu.path) + ",\"name\":" + json_string(cpu.name) +
           ",\"type\":" + json_string(cpu.type) + ",\"busy\":" + json_share(cpu.busy) +
           ",\"mgmt\":" + json_share(cpu.mgmt) + json_times(cpu) + "}";
}

// A guest's values beyond a system's, each under its key: memory in bytes,
// then its shares of the samples.
std::string json_guest(const SystemRow &row) {
    // These ids are looked up with tool::field, not column_info, because some of them, such as
    // memmin and capped, have no column in the table of columns.cpp.
    static constexpr Column VALUES[] = {Column::memused,   Column::memmax, Column::memmin,
                                        Column::memshare,  Column::weight, Column::weightmin,
                                        Column::weightmax, Column::capped, Column::dedicated};
    std::string out;
    for (const Column id : VALUES) {
        const tool::Field &datum = tool::field(id);
        // The raw counter is taken here so that the unit can decide: data in KiB are converted to
        // bytes before printing, while weights and flags are printed as they are.
        const uint64_t counter = row.value(id).counter();
        out += ",\"" + tool::field_key(datum) + "\":" +
               (datum.unit == tool::Unit::kib ? json_counter(tool::memory_bytes(counter))
                                              : json_counter(counter));
    }
    // The row must have guest shares, as they are dereferenced without a test; json_system calls
    // this function only after checking for them.
    const tool::GuestShares &shares = *row.guest_shares;
    return out + ",\"using\":" + json_share(shares.using_samples) +
           ",\"cpudelay\":" + json_share(shares.cpu_delay) +
           ",\"memdelay\":" + json_share(shares.mem_delay) +
           ",\"idle\":" + json_share(shares.idle) + ",\"other\":" + json_share(shares.other);
}

// One system as an object. A negative CPU count gives null. With with_cpus the "cpu" array is
// present even when it is empty; without it the key is left out, as for the total.
std::string json_system(const SystemRow &row, bool with_cpus) {
    std::string out = "{\"path\":" + json_string(row.path) + ",\"name\":" + json_string(row.name) +
                      ",\"depth\":" + std::to_string(row.depth) + ",\"cpus\":" +
                      (row.cpu_count < 0 ? std::string("null") : std::to_string(row.cpu_count)) +
                      ",\"busy\":" + json_share(row.busy) + ",\"mgmt\":" + json_share(row.mgmt) +
                      json_times(row) + ",\"types\":" + json_types(row.types);
    if (row.guest_shares) {
        out += json_guest(row);
    }
    if (with_cpus) {
        out += ",\"cpu\":[";
        for (size_t i = 0; i < row.cpus.size(); ++i) {
            out += (i > 0 ? "," : "") + json_cpu(row.cpus[i]);
        }
        out += "]";
    }
    return out + "}";
}

// A row that opens no CPU view (a guest, or the top of guests): its row of
// the systems table, under the heading.
std::string row_block(const Model &model, const Options &options, const std::string &path) {
    // The whole table is laid out, though one row is wanted, so the heading and the row match what
    // the systems view prints.
    const SystemsView view =
        systems_view(model, table_columns(options.columns, system_places(model)), std::nullopt);
    // Paths and table rows run in parallel, so the position of the path is also the index of its
    // line. If the path is not in the view, the block holds the heading alone.
    const auto found = std::find(view.paths.begin(), view.paths.end(), path);
    std::string block = view.table.heading + "\n";
    if (found != view.paths.end()) {
        block += view.table.rows[static_cast<size_t>(found - view.paths.begin())] + "\n";
    }
    return block;
}

} // namespace

// The path is tried before any name, so a system whose name happens to equal another's path does
// not hide it. Names need not be unique: the first match in the order of flatten wins, and a path
// is the way to reach the others.
const SystemRow *named_system(const Model &model, const std::string &name) {
    if (const SystemRow *row = find_system(model, name)) {
        return row;
    }
    for (const SystemRow *row : flatten(model)) {
        if (row->name == name) {
            return row;
        }
    }
    return nullptr;
}

std::optional<std::string> text_block(const Model &model, const Options &options) {
    // The title is built before the system is looked up, but a name that matches nothing discards
    // it: the caller gets no value rather than a block with only a title.
    std::string block = title_line(model, std::nullopt) + "\n";
    if (options.system) {
        const SystemRow *system = named_system(model, *options.system);
        if (system == nullptr) {
            return std::nullopt;
        }
        // The place of the system decides which view its details use; where that is not the CPU
        // view, its line of the systems table stands in for it.
        if (details_view(system->place) != View::cpus) {
            return block + row_block(model, options, system->path);
        }
        const TableText table =
            cpu_view(*system, table_columns(options.columns, tool::place_bit(tool::Place::cpu)),
                     std::nullopt);
        block += cpu_view_title(*system) + "\n" + table.heading + "\n";
        for (const std::string &row : table.rows) {
            block += row + "\n";
        }
        return block;
    }
    const SystemsView view =
        systems_view(model, table_columns(options.columns, system_places(model)), std::nullopt);
    block += view.table.heading + "\n";
    for (const std::string &row : view.table.rows) {
        block += row + "\n";
    }
    return block;
}

// "types" counts the logical CPUs (of the systems below the hypervisor) by
// type, as the title does; the hypervisor's own row has its physical ones.
std::string json_line(const Model &model) {
    // The systems form a flat array in the order of flatten; path and depth of each entry carry
    // the tree. Each holds its CPUs, while the total is written without them.
    std::string out = "{\"stamp\":" + std::to_string(model.stamp) +
                      ",\"time\":" + json_string(tool::stamp_text(model.stamp)) +
                      ",\"interval\":" + std::to_string(model.interval) +
                      ",\"hypervisor\":" + json_string(model.hypervisor) + ",\"zvm\":" +
                      (model.root.place == tool::Place::guest_top ? "true" : "false") +
                      ",\"types\":" + json_types(model.total.types) + ",\"systems\":[";
    const std::vector<const SystemRow *> rows = flatten(model);
    for (size_t i = 0; i < rows.size(); ++i) {
        out += (i > 0 ? "," : "") + json_system(*rows[i], true);
    }
    return out + "],\"total\":" + json_system(model.total, false) + "}\n";
}

} // namespace varnok::top
