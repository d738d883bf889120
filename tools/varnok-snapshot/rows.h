// SPDX-License-Identifier: MIT
// The rows that varnok-snapshot prints: one per level and CPU of a
// snapshot, with the cell of every column, and their order.
#ifndef VARNOK_SNAPSHOT_ROWS_H
#define VARNOK_SNAPSHOT_ROWS_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "columns.h"
#include "shares.h"
#include "view.h"

namespace varnok::tool {

// What one cell shows: nothing (the column does not apply to the row), a
// value that could not be read ("-", null in JSON) or a text; a number
// where the value is one, for sorting.
struct Cell {
    enum class State { empty, unreadable, text } state = State::empty;
    std::string text;
    std::optional<double> number;

    static Cell of(std::string value, std::optional<double> number = std::nullopt) {
        return Cell{State::text, std::move(value), number};
    }
    static Cell unreadable() { return Cell{State::unreadable, {}, std::nullopt}; }
};

struct Row {
    std::array<Cell, COLUMN_COUNT> cells;
    std::vector<int> cpus;    // rows of the level's CPUs
    std::vector<int> systems; // rows of its systems

    Cell &operator[](Column id) { return cells[static_cast<size_t>(id)]; }
    [[nodiscard]] const Cell &operator[](Column id) const { return cells[static_cast<size_t>(id)]; }
};

// How cells show values.
struct CellStyle {
    bool exact = false; // times as microseconds, not durations
    bool json = false;  // names with invalid UTF-8 escaped
    // Names escaped for a terminal (text.h), for a table people read.
    bool terminal = false;
};

// The rows of a view, one per node and at its index: the hypervisor's
// first; each level's CPUs in the order of their addresses, its systems or
// guests in the order of their names. The shares are those that rule
// gives.
std::vector<Row> build_rows(const View &view, const CellStyle &style, const ShareRule &rule);

// Orders row indexes by one column: numbers by value, then texts by bytes,
// cells without a value last in either direction; ties keep the default
// order.
class RowOrder {
  public:
    RowOrder(const std::vector<Row> &rows, Column column, bool reverse)
        : rows_(rows), column_(column), reverse_(reverse) {}

    void sort(std::vector<int> &indexes) const;

  private:
    [[nodiscard]] bool before(int a_index, int b_index) const;

    const std::vector<Row> &rows_;
    Column column_;
    bool reverse_;
};

} // namespace varnok::tool

#endif
