// SPDX-License-Identifier: MIT
#include "table.h"

#include <algorithm>
#include <cmath>

namespace varnok::top {

namespace {

inline constexpr size_t GAP = 1;
inline constexpr size_t MIN_SHORTENED = 6;
inline constexpr size_t MIN_BAR = 5;
inline constexpr size_t UNLIMITED_BAR = 20;

std::string fit(const std::string &text, size_t width, bool right) {
    if (text.size() > width) {
        // A shortened cell ends in "~", so that it is not taken as whole.
        return width == 0 ? std::string() : text.substr(0, width - 1) + "~";
    }
    const std::string padding(width - text.size(), ' ');
    return right ? padding + text : text + padding;
}

std::string bar_text(double fraction, size_t width) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    const auto filled = static_cast<size_t>(std::lround(clamped * static_cast<double>(width)));
    return std::string(filled, '#') + std::string(width - filled, ' ');
}

// Removes the spaces at the end of a line.
std::string trimmed(std::string line) {
    const size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line;
}

// Each column as wide as its heading and its widest cell (a bar: its
// heading).
std::vector<size_t> natural_widths(const std::vector<TableColumn> &columns,
                                   const std::vector<TableRow> &rows) {
    std::vector<size_t> widths(columns.size(), 0);
    for (size_t i = 0; i < columns.size(); ++i) {
        widths[i] = columns[i].heading.size();
        if (columns[i].bar) {
            continue;
        }
        for (const TableRow &row : rows) {
            if (i < row.cells.size()) {
                widths[i] = std::max(widths[i], row.cells[i].size());
            }
        }
    }
    return widths;
}

// The bar column that takes the width left over: the last one.
std::optional<size_t> bar_column(const std::vector<TableColumn> &columns) {
    std::optional<size_t> bar;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].bar) {
            bar = i;
        }
    }
    return bar;
}

// The width that the first count columns need, a bar at its least.
size_t needed_width(const std::vector<TableColumn> &columns, const std::vector<size_t> &widths,
                    size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        total += (i > 0 ? GAP : 0) + (columns[i].bar ? MIN_BAR : widths[i]);
    }
    return total;
}

// Fits the columns into width: the first left-aligned column gives up
// width first, down to a floor; then columns are left out from the right;
// a bar takes what is left over. Returns how many columns are shown.
size_t fit_widths(const std::vector<TableColumn> &columns, std::vector<size_t> &widths,
                  size_t width) {
    const auto shortened = std::find_if(columns.begin(), columns.end(),
                                        [](const TableColumn &c) { return !c.right && !c.bar; });
    const auto index = static_cast<size_t>(shortened - columns.begin());
    size_t full = 0;
    if (shortened != columns.end()) {
        full = widths[index];
        widths[index] = std::min(full, std::max(MIN_SHORTENED, columns[index].heading.size()));
    }
    size_t shown = columns.size();
    while (shown > 1 && needed_width(columns, widths, shown) > width) {
        --shown;
    }
    const auto spare = [&] {
        const size_t needed = needed_width(columns, widths, shown);
        return width > needed ? width - needed : 0;
    };
    if (shortened != columns.end()) {
        widths[index] = std::min(full, widths[index] + spare());
    }
    if (const std::optional<size_t> bar = bar_column(columns); bar && *bar < shown) {
        widths[*bar] = MIN_BAR + spare();
    }
    return shown;
}

// One line of the first shown columns: the cells, or the bar of fraction.
std::string table_line(const std::vector<TableColumn> &columns, const std::vector<size_t> &widths,
                       size_t shown, const std::vector<std::string> &cells, double fraction) {
    std::string line;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            line += std::string(GAP, ' ');
        }
        if (columns[i].bar) {
            line += bar_text(fraction, widths[i]);
        } else {
            line += fit(i < cells.size() ? cells[i] : std::string(), widths[i], columns[i].right);
        }
    }
    return trimmed(line);
}

} // namespace

TableText layout_table(const std::vector<TableColumn> &columns, const std::vector<TableRow> &rows,
                       std::optional<size_t> width) {
    std::vector<size_t> widths = natural_widths(columns, rows);
    size_t shown = columns.size();
    if (width) {
        shown = fit_widths(columns, widths, *width);
    } else if (const std::optional<size_t> bar = bar_column(columns)) {
        widths[*bar] = UNLIMITED_BAR;
    }
    TableText text;
    // The headings, of bar columns too, are text.
    std::vector<std::string> headings;
    std::vector<TableColumn> heading_columns = columns;
    for (TableColumn &column : heading_columns) {
        headings.push_back(column.heading);
        column.bar = false;
    }
    text.heading = table_line(heading_columns, widths, shown, headings, 0);
    for (const TableRow &row : rows) {
        text.rows.push_back(table_line(columns, widths, shown, row.cells, row.fraction));
    }
    if (width) {
        for (std::string &line : text.rows) {
            line.resize(std::min(line.size(), *width));
        }
        text.heading.resize(std::min(text.heading.size(), *width));
    }
    return text;
}

} // namespace varnok::top
