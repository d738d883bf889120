// SPDX-License-Identifier: MIT
#include "model.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "levels.h"
#include "unreadable.h"

namespace varnok::top {

namespace {

using tool::UNREADABLE;

void count_types(const std::vector<tool::Level> &levels, TypeCounts &types) {
    for (const tool::Level &level : levels) {
        for (int32_t i = 0; i < level.record->cpu_count; ++i) {
            ++types[level.record->cpus[i].type];
        }
    }
}

void add(std::optional<uint64_t> &sum, uint64_t value) {
    if (!tool::unreadable(value)) {
        sum = sum.value_or(0) + value;
    }
}

void add(std::optional<double> &sum, const std::optional<double> &value) {
    if (value) {
        sum = sum.value_or(0) + *value;
    }
}

class Builder {
  public:
    Builder(const system_record &snapshot, const tool::Samples *previous,
            const std::optional<std::string> &filter)
        : levels_(tool::walk_levels(snapshot)), rule_(previous, snapshot.stamp), filter_(filter),
          children_(levels_.size()) {
        for (size_t i = 1; i < levels_.size(); ++i) {
            children_[static_cast<size_t>(levels_[i].parent)].push_back(i);
        }
    }

    [[nodiscard]] const std::vector<tool::Level> &levels() const { return levels_; }

    // false when the filter leaves nothing of the level and below it.
    bool build(size_t index, SystemRow &row) const {
        const tool::Level &level = levels_[index];
        row.path = level.depth == 0 ? std::string(".") : tool::level_directory(level.path);
        row.name = level.record->name;
        row.depth = level.depth;
        row.cpu_count = level.record->cpu_count;
        for (int32_t i = 0; i < level.record->cpu_count; ++i) {
            const cpu_record &cpu = level.record->cpus[i];
            if (filter_ && *filter_ != cpu.type) {
                continue;
            }
            row.cpus.push_back(cpu_row(cpu, tool::cpu_directory(level.path, cpu.name)));
            add_cpu(row, row.cpus.back());
        }
        if (filter_) {
            row.cpu_count = static_cast<int32_t>(row.cpus.size());
        }
        for (const size_t child_index : children_[index]) {
            SystemRow child;
            if (build(child_index, child)) {
                row.systems.push_back(std::move(child));
            }
        }
        return !filter_ || !row.cpus.empty() || !row.systems.empty();
    }

    static void add_system(SystemRow &total, const SystemRow &row) {
        total.cpu_count += std::max<int32_t>(row.cpu_count, 0);
        add(total.busy, row.busy);
        add(total.mgmt, row.mgmt);
        add(total.cputime, row.cputime.value_or(UNREADABLE));
        add(total.mgmtime, row.mgmtime.value_or(UNREADABLE));
        add(total.onlinetime, row.onlinetime.value_or(UNREADABLE));
        for (const auto &[type, count] : row.types) {
            total.types[type] += count;
        }
        for (const SystemRow &child : row.systems) {
            add_system(total, child);
        }
    }

  private:
    [[nodiscard]] CpuRow cpu_row(const cpu_record &cpu, std::string path) const {
        const tool::Shares shares = rule_.cpu(path, cpu);
        return CpuRow{std::move(path), cpu.name,       cpu.type,    cpu.mgmtime,
                      cpu.cputime,     cpu.onlinetime, shares.busy, shares.mgmt};
    }

    static void add_cpu(SystemRow &row, const CpuRow &cpu) {
        add(row.busy, cpu.busy);
        add(row.mgmt, cpu.mgmt);
        add(row.cputime, cpu.cputime);
        add(row.mgmtime, cpu.mgmtime);
        add(row.onlinetime, cpu.onlinetime);
        ++row.types[cpu.type];
    }

    std::vector<tool::Level> levels_;
    tool::ShareRule rule_;
    const std::optional<std::string> &filter_;
    std::vector<std::vector<size_t>> children_; // the levels below each
};

template <typename Row> std::optional<double> sort_value(Column column, const Row &row);

std::optional<double> counter_value(uint64_t value) {
    if (tool::unreadable(value)) {
        return std::nullopt;
    }
    return static_cast<double>(value);
}

std::optional<double> sum_value(const std::optional<uint64_t> &value) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<double>(*value);
}

template <> std::optional<double> sort_value(Column column, const CpuRow &row) {
    switch (column) {
    case Column::busy:
    case Column::bar:
        return row.busy;
    case Column::mgmt:
        return row.mgmt;
    case Column::cputime:
        return counter_value(row.cputime);
    case Column::mgmtime:
        return counter_value(row.mgmtime);
    case Column::onlinetime:
        return counter_value(row.onlinetime);
    default:
        return std::nullopt;
    }
}

std::optional<double> guest_value(Column column, const GuestValues &guest) {
    switch (column) {
    case Column::memused:
        return counter_value(guest.mem_used);
    case Column::memmax:
        return counter_value(guest.mem_max);
    case Column::weight:
        return counter_value(guest.weight);
    case Column::weightmin:
        return counter_value(guest.weight_min);
    case Column::weightmax:
        return counter_value(guest.weight_max);
    case Column::flags:
        // Capped and dedicated first.
        return guest.capped < 0 && guest.dedicated < 0
                   ? std::nullopt
                   : std::optional<double>(std::max(guest.capped, 0) * 2 +
                                           std::max(guest.dedicated, 0));
    default:
        return std::nullopt;
    }
}

template <> std::optional<double> sort_value(Column column, const SystemRow &row) {
    switch (column) {
    case Column::cpus:
        return row.cpu_count < 0 ? std::nullopt : std::optional<double>(row.cpu_count);
    case Column::busy:
    case Column::bar:
        return row.busy;
    case Column::mgmt:
        return row.mgmt;
    case Column::cputime:
        return sum_value(row.cputime);
    case Column::mgmtime:
        return sum_value(row.mgmtime);
    case Column::onlinetime:
        return sum_value(row.onlinetime);
    default:
        return row.guest ? guest_value(column, *row.guest) : std::nullopt;
    }
}

std::string type_key(const CpuRow &row) {
    return row.type;
}

std::string type_key(const SystemRow &row) {
    // The types by name, as the column shows them.
    std::string key;
    for (const auto &[type, count] : row.types) {
        key += type + ",";
    }
    return key;
}

template <typename Row> bool row_before(const Row &a, const Row &b, const SortOrder &order) {
    const ColumnInfo &info = column_info(order.column);
    if (info.number) {
        const std::optional<double> x = sort_value(order.column, a);
        const std::optional<double> y = sort_value(order.column, b);
        if (x.has_value() != y.has_value()) {
            return x.has_value(); // rows without a value last
        }
        if (x && *x != *y) {
            return order.reverse ? *x < *y : *x > *y;
        }
    } else if (order.column == Column::type) {
        const std::string x = type_key(a);
        const std::string y = type_key(b);
        if (x != y) {
            return order.reverse ? y < x : x < y;
        }
    } else if (order.column == Column::name && a.name != b.name) {
        return order.reverse ? name_before(b.name, a.name) : name_before(a.name, b.name);
    }
    return name_before(a.name, b.name);
}

void sort_level(SystemRow &row, const SortOrder &order) {
    std::stable_sort(row.cpus.begin(), row.cpus.end(),
                     [&](const CpuRow &a, const CpuRow &b) { return row_before(a, b, order); });
    std::stable_sort(
        row.systems.begin(), row.systems.end(),
        [&](const SystemRow &a, const SystemRow &b) { return row_before(a, b, order); });
    for (SystemRow &child : row.systems) {
        sort_level(child, order);
    }
}

void flatten_level(const SystemRow &row, std::vector<const SystemRow *> &rows) {
    rows.push_back(&row);
    for (const SystemRow &child : row.systems) {
        flatten_level(child, rows);
    }
}

} // namespace

Model build_model(const system_record &snapshot, const tool::Samples *previous,
                  const std::optional<std::string> &type_filter) {
    Model model;
    model.hypervisor = snapshot.name;
    model.stamp = snapshot.stamp;
    model.interval = tool::ShareRule(previous, snapshot.stamp).seconds();
    const Builder builder(snapshot, previous, type_filter);
    count_types(builder.levels(), model.types);
    (void)builder.build(0, model.root);
    model.total.path = "";
    model.total.name = "TOTAL";
    for (const SystemRow &system : model.root.systems) {
        Builder::add_system(model.total, system);
    }
    return model;
}

void sort_model(Model &model, const SortOrder &order) {
    sort_level(model.root, order);
}

std::vector<const SystemRow *> flatten(const Model &model) {
    std::vector<const SystemRow *> rows;
    flatten_level(model.root, rows);
    return rows;
}

const SystemRow *find_system(const Model &model, const std::string &path) {
    for (const SystemRow *row : flatten(model)) {
        if (row->path == path) {
            return row;
        }
    }
    return nullptr;
}

} // namespace varnok::top
