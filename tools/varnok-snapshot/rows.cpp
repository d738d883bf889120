// SPDX-License-Identifier: MIT
#include "rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "levels.h"
#include "text.h"
#include "view.h"

namespace varnok::tool {

namespace {

// The cells of values as a style shows them.
class Cells {
  public:
    // The style is kept by reference, so it has to live as long as the object.
    explicit Cells(const CellStyle &style) : style_(style) {}

  protected:
    // A name or type as the output format needs it.
    [[nodiscard]] Cell text(const std::string &bytes) const {
        // JSON text has to be valid UTF-8, while names may hold any bytes. The terminal form
        // depends on the locale's character set; with neither flag set the bytes pass unchanged.
        if (style_.json) {
            return Cell::of(escape_invalid_utf8(bytes));
        }
        return Cell::of(style_.terminal ? terminal_text(bytes, locale_charset()) : bytes);
    }

    // A time in microseconds, exact or for people.
    [[nodiscard]] Cell time(uint64_t value) const {
        // The number kept beside the text is the full microsecond count in both styles. Sorting
        // uses it, so 900 comes before 1000, which it would not as text.
        const std::optional<std::string> shown =
            style_.exact ? counter_text(value) : duration_text(value);
        return shown ? Cell::of(*shown, static_cast<double>(value)) : Cell::unreadable();
    }

    static Cell number(uint64_t value) {
        const std::optional<std::string> shown = counter_text(value);
        return shown ? Cell::of(*shown, static_cast<double>(value)) : Cell::unreadable();
    }

    static Cell count(int32_t value) {
        const std::optional<std::string> shown = count_text(value);
        return shown ? Cell::of(*shown, value) : Cell::unreadable();
    }

    // A share that could not be worked out is unreadable, which is different from a share of 0.
    static Cell share(const std::optional<double> &percent) {
        return percent ? Cell::of(share_text(*percent), *percent) : Cell::unreadable();
    }

    const CellStyle &style_;
};

// The cells of one node.
class RowBuilder : Cells {
  public:
    RowBuilder(const View &view, const CellStyle &style, const ShareRule &rule)
        : Cells(style), view_(view), rule_(rule) {}

    [[nodiscard]] Row row(const Node &node) const {
        Row row;
        const bool is_guest = node.kind == NodeKind::guest;
        // Worked out once per node and passed to each cell. A guest has no management share, so
        // that part is set to nothing, and the node rule is not asked for guests.
        const GuestShares guest = is_guest ? rule_.guest(node) : GuestShares{};
        const Shares shares = is_guest ? Shares{guest.busy, std::nullopt} : rule_.node(view_, node);
        for (const Field &field : all_fields()) {
            // A cell that is skipped here keeps its initial state, so a field the node does not
            // have differs from one that could not be read.
            if (field.heading != nullptr && node.has(field.id) && !unpublished(node, field)) {
                row[field.id] = cell(node, field, shares, guest);
            }
        }
        // These are indexes into the view's nodes. They serve as row indexes too, because
        // build_rows makes one row per node in the same order.
        row.cpus = ordered(node.cpus, true);
        row.systems = ordered(node.systems, false);
        return row;
    }

  private:
    // The CPUs that the hypervisor level lists, the physical ones, carry a
    // management time alone: the filesystem publishes no CPU and no online
    // time for them, nor so any time derived from those, and their cells
    // stay empty, as the level's do, where a value that could not be read
    // shows "-". They are the top's CPUs whatever its LEVEL, which is 2
    // where ROOT is not the mount point the library finds (the emulator's,
    // a path spelt otherwise).
    static bool unpublished(const Node &node, const Field &field) {
        // Parent 0 is the top node. A time that could be read after all is still shown.
        return node.kind == NodeKind::cpu && node.parent == 0 && field.time() &&
               field.id != FieldId::mgmtime && !node[field.id].readable();
    }

    [[nodiscard]] Cell cell(const Node &node, const Field &field, const Shares &shares,
                            const GuestShares &guest) const;
    [[nodiscard]] Cell node_cell(const Node &node, FieldId id) const;
    [[nodiscard]] Cell value_cell(const Field &field, const Node &node) const;
    [[nodiscard]] Cell shown_cell(const Node &node, FieldId id) const;
    static Cell share_cell(FieldId id, const Shares &shares, const GuestShares &guest);

    // CPUs in the order of their addresses, systems and guests in the order
    // of their names' bytes.
    [[nodiscard]] std::vector<int> ordered(std::vector<int> nodes, bool cpus) const {
        // The list is a copy, so the node keeps its own order. strcmp compares bytes whatever the
        // locale, which puts "Zoo" before "abc"; equal names stay in the order they came.
        std::stable_sort(nodes.begin(), nodes.end(), [this, cpus](int a, int b) {
            const std::string &first = view_.node(a).name;
            const std::string &second = view_.node(b).name;
            return cpus ? name_before(first, second)
                        : std::strcmp(first.c_str(), second.c_str()) < 0;
        });
        return nodes;
    }

    // Memory in bytes, exact or for people.
    [[nodiscard]] Cell memory(uint64_t kib) const {
        // Both styles sort by the same number of bytes, although their texts differ.
        const std::optional<uint64_t> bytes = memory_bytes(kib);
        if (!bytes) {
            return Cell::unreadable();
        }
        return Cell::of(style_.exact ? std::to_string(*bytes) : *memory_text(kib),
                        static_cast<double>(*bytes));
    }
    // One missing half shows as "-" and the other is still printed; only when both are missing is
    // the cell unreadable. The sort number is the used part, and without it the cell compares as
    // text.
    static Cell used_of_max(uint64_t used_kib, uint64_t max_kib) {
        const std::optional<std::string> used = memory_text(used_kib);
        const std::optional<std::string> max = memory_text(max_kib);
        if (!used && !max) {
            return Cell::unreadable();
        }
        return Cell::of(used.value_or("-") + "/" + max.value_or("-"),
                        used ? std::optional<double>(static_cast<double>(used_kib)) : std::nullopt);
    }

    const View &view_;
    const ShareRule &rule_;
};

// The field's origin decides where the value comes from: the node itself, a value stored in it,
// the shares passed in, or a form put together from other fields.
Cell RowBuilder::cell(const Node &node, const Field &field, const Shares &shares,
                      const GuestShares &guest) const {
    switch (field.origin) {
    case Origin::node:
        return node_cell(node, field.id);
    case Origin::value:
    case Origin::derived:
        return value_cell(field, node);
    case Origin::share:
        return share_cell(field.id, shares, guest);
    case Origin::shown:
        break;
    }
    return shown_cell(node, field.id);
}

Cell RowBuilder::node_cell(const Node &node, FieldId id) const {
    switch (id) {
    case FieldId::name: {
        Cell name = text(node.name);
        // A CPU named by digits also gets a number, so 9 sorts before 10. Other nodes do not: a
        // system named "10" compares as text and comes after the numbered CPUs.
        if (node.kind == NodeKind::cpu && all_digits(node.name)) {
            name.number = std::strtod(node.name.c_str(), nullptr);
        }
        return name;
    }
    case FieldId::kind:
        return Cell::of(kind_name(node.kind));
    case FieldId::path:
        // The top node is the starting point of the directories, so it shows "." in place of its
        // own.
        return node.depth == 0 ? Cell::of(".") : text(node.directory);
    default:
        break;
    }
    return text(node.path);
}

Cell RowBuilder::value_cell(const Field &field, const Node &node) const {
    const Value &value = node[field.id];
    // Has to come before the units: a value in the text state is shown from node.text and not as a
    // counter.
    if (value.state == Value::State::text) {
        return text(node.text);
    }
    switch (field.unit) {
    case Unit::microseconds:
        return time(value.counter());
    case Unit::kib:
        return memory(value.counter());
    case Unit::seconds:
        // Stays a plain count of seconds in both styles; the readable date is made in shown_cell.
        return Cell::of(std::to_string(value.stamp()), static_cast<double>(value.stamp()));
    default:
        break;
    }
    return number(value.counter());
}

// Builds cells from other fields of the node, not from other cells, so the result does not depend
// on which columns are shown.
Cell RowBuilder::shown_cell(const Node &node, FieldId id) const {
    switch (id) {
    case FieldId::stamp:
        return Cell::of(stamp_text(node[FieldId::epoch].stamp()));
    case FieldId::memory:
        return used_of_max(node[FieldId::memused].counter(), node[FieldId::memmax].counter());
    case FieldId::flags: {
        const std::optional<std::string> shown =
            flags_text(node[FieldId::capped].count(), node[FieldId::dedicated].count());
        return shown ? Cell::of(*shown) : Cell::unreadable();
    }
    default:
        break;
    }
    // The remaining fields stand for another one, named by shows. That field is passed on, so its
    // value and its unit decide the cell.
    return value_cell(field(field(id).shows), node);
}

// Management and busy shares come from Shares, the others from the guest's own set. Anything not
// listed ends up as the busy share, so a new share field needs its own case.
Cell RowBuilder::share_cell(FieldId id, const Shares &shares, const GuestShares &guest) {
    switch (id) {
    case FieldId::mgmt:
        return share(shares.mgmt);
    case FieldId::using_share:
        return share(guest.using_samples);
    case FieldId::cpudelay:
        return share(guest.cpu_delay);
    case FieldId::memdelay:
        return share(guest.mem_delay);
    case FieldId::idle:
        return share(guest.idle);
    case FieldId::other:
        return share(guest.other);
    default:
        break;
    }
    return share(shares.busy);
}

} // namespace

// Row i belongs to node i. The child indexes and the start at row 0 when printing rest on this, so
// no node may be skipped or moved.
std::vector<Row> build_rows(const View &view, const CellStyle &style, const ShareRule &rule) {
    const RowBuilder builder(view, style, rule);
    std::vector<Row> rows;
    rows.reserve(view.nodes.size());
    for (const Node &node : view.nodes) {
        rows.push_back(builder.row(node));
    }
    return rows;
}

// Stable, so rows with equal values keep the order they had, by name or address among siblings.
void RowOrder::sort(std::vector<int> &indexes) const {
    std::stable_sort(indexes.begin(), indexes.end(), [this](int a, int b) { return before(a, b); });
}

bool RowOrder::before(int a_index, int b_index) const {
    const Cell &a = rows_[static_cast<size_t>(a_index)][column_];
    const Cell &b = rows_[static_cast<size_t>(b_index)][column_];
    const bool a_value = a.state == Cell::State::text;
    const bool b_value = b.state == Cell::State::text;
    // Decided before the direction is looked at, so rows without a value come last in reverse
    // order too. Two such rows count as equal.
    if (!a_value || !b_value) {
        return a_value && !b_value;
    }
    // Numbers come before texts (CPU addresses before other names).
    int order = 0;
    if (a.number && b.number) {
        order = *a.number < *b.number ? -1 : (*b.number < *a.number ? 1 : 0);
    } else if (a.number || b.number) {
        order = a.number ? -1 : 1;
    } else {
        order = a.text.compare(b.text);
    }
    // Reversing tests the other sign instead of negating the result: equal cells must give false
    // both ways, or the sort would have no valid ordering. For 3 and 5 the order is -1, true
    // forwards and false in reverse. Reversing also puts texts ahead of numbers.
    return reverse_ ? order > 0 : order < 0;
}

} // namespace varnok::tool
