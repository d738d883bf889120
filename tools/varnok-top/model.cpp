// SPDX-License-Identifier: MIT
#include "model.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "levels.h"
#include "unreadable.h"
#include "value_cells.h"
#include "view.h"

namespace varnok::top {

namespace {

using tool::UNREADABLE;

using tool::FieldId;
using tool::Node;
using tool::NodeKind;

// Turns a snapshot's tree of nodes into rows and orders them for display. build_model walks the
// tree from its top through Builder, which fills one row per node, sums the node's own CPUs and
// drops what a type filter leaves empty; the total is then added up from the finished rows.
// sort_model reorders that tree in place, while flatten and find_system hand out pointers into it,
// so sorting comes first. Sums stay optional throughout: an empty one means that nothing could be
// read, which is not the same as zero.
std::optional<uint64_t> readable(const tool::Value &value) {
    return value.state == tool::Value::State::number ? std::optional<uint64_t>(value.number)
                                                     : std::nullopt;
}

// Skips the unreadable marker, which would otherwise enter the sum as a huge number. An empty sum
// given 5, UNREADABLE and 7 ends as 12; given only UNREADABLE it stays empty.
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

// Keeps references to the view and the filter, so both must outlive it; build_model uses it only
// as a temporary.
class Builder {
  public:
    Builder(const tool::View &view, const tool::Samples *previous,
            const std::optional<std::string> &filter)
        : view_(view), rule_(previous, view.stamp), filter_(filter) {}

    // false when the filter leaves nothing of the level and below it. A
    // guest's virtual CPUs have no type: the filter keeps every guest.
    bool build(const Node &node, SystemRow &row) const {
        // The hypervisor gets "." so that find_system can reach it; the total's path is empty
        // instead.
        row.path = node.depth == 0 ? std::string(".") : node.directory;
        row.name = node.name;
        row.place = node.place;
        row.depth = node.depth;
        row.values = node.values;
        // May be -1 here. A filter replaces it further down, except for a guest.
        row.cpu_count = node[FieldId::cpus].count();
        for (const int index : node.cpus) {
            const Node &cpu = view_.node(index);
            // An exact comparison: the filter has to be spelled as the node's text is.
            if (filter_ && *filter_ != cpu.text) {
                continue;
            }
            row.cpus.push_back(cpu_row(cpu));
            add_cpu(row, row.cpus.back());
        }
        // A guest's shares and times are its own, so they are assigned over whatever the CPU loop
        // summed. Returning here also keeps its count of virtual CPUs from being replaced by the
        // filtered one.
        if (node.kind == NodeKind::guest) {
            const tool::GuestShares shares = rule_.guest(node);
            row.busy = shares.busy;
            row.time(FieldId::cputime) = readable(node[FieldId::cputime]);
            row.time(FieldId::onlinetime) = readable(node[FieldId::onlinetime]);
            row.guest_shares = shares;
            return true;
        }
        // The count must agree with the CPUs kept: of 8 CPUs with 3 of the type, the row says 3.
        if (filter_) {
            row.cpu_count = static_cast<int32_t>(row.cpus.size());
        }
        // Each child is built completely before it is attached, so a level without matching CPUs
        // still stays when a system anywhere below it has one.
        for (const int index : node.systems) {
            SystemRow child;
            if (build(view_.node(index), child)) {
                row.systems.push_back(std::move(child));
            }
        }
        return !filter_ || !row.cpus.empty() || !row.systems.empty();
    }

    // Adds a row and everything below it. A row's sums cover its own level only, so the recursion
    // counts no row twice.
    static void add_system(SystemRow &total, const SystemRow &row) {
        // An unknown count of -1 must not lower the total: 4, -1 and 2 give 6.
        total.cpu_count += std::max<int32_t>(row.cpu_count, 0);
        add(total.busy, row.busy);
        add(total.mgmt, row.mgmt);
        for (size_t i = 0; i < row.times.size(); ++i) {
            // An empty time becomes the marker that add skips.
            add(total.times[i], row.times[i].value_or(UNREADABLE));
        }
        for (const auto &[type, count] : row.types) {
            total.types[type] += count;
        }
        for (const SystemRow &child : row.systems) {
            add_system(total, child);
        }
    }

  private:
    [[nodiscard]] CpuRow cpu_row(const Node &cpu) const {
        const tool::Shares shares = rule_.node(view_, cpu);
        CpuRow row{cpu.directory, cpu.name, cpu.text, {}, shares.busy, shares.mgmt};
        // The times are stored by position in cpu_times(); time_index and add_cpu rely on that
        // same order.
        for (const Column id : cpu_times()) {
            row.times.push_back(cpu[id].counter());
        }
        return row;
    }

    static void add_cpu(SystemRow &row, const CpuRow &cpu) {
        add(row.busy, cpu.busy);
        add(row.mgmt, cpu.mgmt);
        for (size_t i = 0; i < cpu.times.size(); ++i) {
            add(row.times[i], cpu.times[i]);
        }
        ++row.types[cpu.type];
    }

    const tool::View &view_;
    tool::ShareRule rule_;
    const std::optional<std::string> &filter_;
};

// Gives the size of cpu_times() for any other column. is_time tests for that, and the time()
// accessors then throw through at().
size_t time_index(Column id) {
    const std::vector<Column> &times = cpu_times();
    return static_cast<size_t>(std::find(times.begin(), times.end(), id) - times.begin());
}

bool is_time(Column id) {
    return time_index(id) < cpu_times().size();
}

// Good enough for ordering: a double is exact only up to 2^53, and sums that become equal fall
// back to the name.
std::optional<double> sum_value(const std::optional<uint64_t> &value) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<double>(*value);
}

std::optional<double> time_value(Column column, const CpuRow &row) {
    return counter_order(row.time(column));
}

std::optional<double> time_value(Column column, const SystemRow &row) {
    return sum_value(row.time(column));
}

// The values that only a system's row has: its CPU count, those of its
// node's values that it shows.
std::optional<double> own_value(Column /*column*/, const CpuRow & /*row*/) {
    // With no value on either side, row_before sorts the CPUs by name.
    return std::nullopt;
}

std::optional<double> own_value(Column column, const SystemRow &row) {
    if (column == Column::cpus) {
        // An unknown count has no value, so it sorts last instead of below 0.
        return row.cpu_count < 0 ? std::nullopt : std::optional<double>(row.cpu_count);
    }
    return value_order(column, row);
}

template <typename Row> std::optional<double> sort_value(Column column, const Row &row) {
    switch (column) {
    case Column::busy:
    case Column::bar:
        return row.busy;
    case Column::mgmt:
        return row.mgmt;
    default:
        return is_time(column) ? time_value(column, row) : own_value(column, row);
    }
}

std::string type_key(const CpuRow &row) {
    return row.type;
}

std::string type_key(const SystemRow &row) {
    // The types by name, as the column shows them.
    std::string key;
    for (const auto &[type, count] : row.types) {
        // The map is already in name order and the counts play no part: two CP and one IFL give
        // "CP,IFL,".
        key += type + ",";
    }
    return key;
}

// Reversing swaps the operands instead of negating the result. Negation would put equal rows each
// before the other, which std::stable_sort does not allow.
template <typename Row> bool row_before(const Row &a, const Row &b, const SortOrder &order) {
    if (order.column == Column::type) {
        const std::string first = type_key(a);
        const std::string second = type_key(b);
        if (first != second) {
            return order.reverse ? second < first : first < second;
        }
    } else if (order.column == Column::name) {
        if (a.name != b.name) {
            return order.reverse ? name_before(b.name, a.name) : name_before(a.name, b.name);
        }
    } else {
        // The numbers, and the flags, by their value.
        const std::optional<double> x = sort_value(order.column, a);
        const std::optional<double> y = sort_value(order.column, b);
        // Decided before reverse is looked at, so rows without a value stay last in both
        // directions.
        if (x.has_value() != y.has_value()) {
            return x.has_value(); // rows without a value last
        }
        if (x && *x != *y) {
            return order.reverse ? *x < *y : *x > *y;
        }
    }
    // Ties run A to Z even when the order is reversed.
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

// The pointers lead into the tree itself and hold only until it is sorted, changed or destroyed.
void flatten_level(const SystemRow &row, std::vector<const SystemRow *> &rows) {
    rows.push_back(&row);
    for (const SystemRow &child : row.systems) {
        flatten_level(child, rows);
    }
}

} // namespace

Model build_model(const tool::View &view, const tool::Samples *previous,
                  const std::optional<std::string> &type_filter) {
    Model model;
    model.hypervisor = view.top().name;
    model.stamp = view.stamp;
    model.interval = tool::ShareRule(previous, view.stamp).seconds();
    for (const Node &node : view.nodes) {
        if (node.kind == NodeKind::cpu) {
            ++model.types[node.text];
        }
    }
    (void)Builder(view, previous, type_filter).build(view.top(), model.root);
    model.total.path = "";
    model.total.name = "TOTAL";
    // Starts below the root, so the hypervisor's own CPUs stay out of the total.
    for (const SystemRow &system : model.root.systems) {
        Builder::add_system(model.total, system);
    }
    return model;
}

// Made on the first call and kept until the program ends, so the reference stays valid.
const Model &empty_model() {
    static const Model none;
    return none;
}

unsigned system_places(const Model &model) {
    return tool::tree_places(model.root.place) & ~tool::place_bit(tool::Place::cpu);
}

// Takes the lowest-numbered place left once the CPUs' and the root's are removed, or the root's
// own when none is left.
tool::Place member_place(const Model &model) {
    const unsigned below = system_places(model) & ~tool::place_bit(model.root.place);
    for (size_t p = 0; p < tool::PLACE_COUNT; ++p) {
        if ((below & tool::place_bit(static_cast<tool::Place>(p))) != 0) {
            return static_cast<tool::Place>(p);
        }
    }
    return model.root.place;
}

bool has_cpu_types(const Model &model) {
    return (tool::field(FieldId::type).places & tool::tree_places(model.root.place)) != 0;
}

uint64_t CpuRow::time(Column id) const {
    return times.at(time_index(id));
}

std::optional<uint64_t> SystemRow::time(Column id) const {
    return times.at(time_index(id));
}

std::optional<uint64_t> &SystemRow::time(Column id) {
    return times.at(time_index(id));
}

// The reference is to this row's values or to one shared absent value. The total has no values, so
// even slot 0 is out of range there and gives the absent one.
const tool::Value &SystemRow::value(Column id) const {
    static const tool::Value absent;
    const int slot = tool::value_slot(place, id);
    return slot < 0 || static_cast<size_t>(slot) >= values.size()
               ? absent
               : values[static_cast<size_t>(slot)];
}

void sort_model(Model &model, const SortOrder &order) {
    sort_level(model.root, order);
}

std::vector<const SystemRow *> flatten(const Model &model) {
    std::vector<const SystemRow *> rows;
    flatten_level(model.root, rows);
    return rows;
}

// The result points into the model, not into the temporary list, so it outlasts the loop.
const SystemRow *find_system(const Model &model, const std::string &path) {
    for (const SystemRow *row : flatten(model)) {
        if (row->path == path) {
            return row;
        }
    }
    return nullptr;
}

} // namespace varnok::top
