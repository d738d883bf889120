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

} // namespace

TableText layout_table(const std::vector<TableColumn> &columns, const std::vector<TableRow> &rows,
                       std::optional<size_t> width) {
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
    // The columns shown: all, or as many from the left as fit.
    size_t shown = columns.size();
    std::optional<size_t> bar;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].bar) {
            bar = i;
        }
    }
    const auto needed = [&](size_t count) {
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) {
            total += (i > 0 ? GAP : 0) + (columns[i].bar ? MIN_BAR : widths[i]);
        }
        return total;
    };
    if (width) {
        // The first left-aligned column gives up width first, down to a
        // floor; then columns are left out from the right.
        const auto shortened =
            std::find_if(columns.begin(), columns.end(),
                         [](const TableColumn &c) { return !c.right && !c.bar; });
        const auto index = static_cast<size_t>(shortened - columns.begin());
        size_t full = 0;
        if (shortened != columns.end()) {
            full = widths[index];
            widths[index] = std::min(full, std::max(MIN_SHORTENED, columns[index].heading.size()));
        }
        while (shown > 1 && needed(shown) > *width) {
            --shown;
        }
        if (shortened != columns.end()) {
            const size_t spare = *width > needed(shown) ? *width - needed(shown) : 0;
            widths[index] = std::min(full, widths[index] + spare);
        }
        if (bar && *bar < shown) {
            widths[*bar] = MIN_BAR + (*width > needed(shown) ? *width - needed(shown) : 0);
        }
    } else if (bar) {
        widths[*bar] = UNLIMITED_BAR;
    }

    TableText text;
    for (size_t i = 0; i < shown; ++i) {
        text.heading += (i > 0 ? std::string(GAP, ' ') : std::string()) +
                        fit(columns[i].heading, widths[i], columns[i].right);
    }
    text.heading = trimmed(text.heading);
    for (const TableRow &row : rows) {
        std::string line;
        for (size_t i = 0; i < shown; ++i) {
            if (i > 0) {
                line += std::string(GAP, ' ');
            }
            if (columns[i].bar) {
                line += bar_text(row.fraction, widths[i]);
            } else {
                line += fit(i < row.cells.size() ? row.cells[i] : std::string(), widths[i],
                            columns[i].right);
            }
        }
        text.rows.push_back(trimmed(line));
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
