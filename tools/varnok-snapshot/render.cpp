// SPDX-License-Identifier: MIT
#include "render.h"

#include <libsmartcols.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "text.h"

namespace varnok::tool {

namespace {

struct TableUnref {
    void operator()(libscols_table *table) const { scols_unref_table(table); }
};
using Table = std::unique_ptr<libscols_table, TableUnref>;

struct TextFree {
    void operator()(char *text) const { std::free(text); }
};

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
    int parent = -1;
    std::array<Cell, COLUMN_COUNT> cells;
    std::vector<int> cpus;    // rows of the level's CPUs
    std::vector<int> systems; // rows of its systems

    Cell &operator[](Column id) { return cells[static_cast<size_t>(id)]; }
    [[nodiscard]] const Cell &operator[](Column id) const { return cells[static_cast<size_t>(id)]; }
};

bool all_digits(const char *text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// CPU addresses in numeric order, other names after them, by bytes.
bool cpu_before(const cpu_record *a, const cpu_record *b) {
    const bool a_number = all_digits(a->name);
    const bool b_number = all_digits(b->name);
    if (a_number != b_number) {
        return a_number;
    }
    if (a_number) {
        const size_t a_length = std::strlen(a->name);
        const size_t b_length = std::strlen(b->name);
        // Equal values with leading zeros fall back to the bytes.
        const char *a_digits = a->name + std::strspn(a->name, "0");
        const char *b_digits = b->name + std::strspn(b->name, "0");
        const size_t a_significant = std::strlen(a_digits);
        const size_t b_significant = std::strlen(b_digits);
        if (a_significant != b_significant) {
            return a_significant < b_significant;
        }
        const int order = std::strcmp(a_digits, b_digits);
        if (order != 0) {
            return order < 0;
        }
        if (a_length != b_length) {
            return a_length < b_length;
        }
    }
    return std::strcmp(a->name, b->name) < 0;
}

bool system_before(const system_record *a, const system_record *b) {
    return std::strcmp(a->name, b->name) < 0;
}

// The rows of a snapshot with every column's cell, in the default order.
class RowBuilder {
  public:
    RowBuilder(const OutputOptions &options, const Interval *interval)
        : options_(options), interval_(interval) {}

    std::vector<Row> build(const system_record &root) {
        rows_.clear();
        (void)add_level(root, -1, std::string());
        return std::move(rows_);
    }

  private:
    [[nodiscard]] bool exact() const {
        return options_.microseconds || options_.format != Format::table;
    }

    // A name or type as the output format needs it.
    [[nodiscard]] Cell text(const char *bytes) const {
        if (options_.format == Format::json) {
            return Cell::of(escape_invalid_utf8(bytes));
        }
        if (options_.format == Format::table) {
            return Cell::of(terminal_text(bytes, locale_charset()));
        }
        return Cell::of(std::string(bytes));
    }

    [[nodiscard]] Cell counter(uint64_t value) const {
        const std::optional<std::string> shown =
            exact() ? counter_text(value) : duration_text(value);
        return shown ? Cell::of(*shown, static_cast<double>(value)) : Cell::unreadable();
    }

    static Cell count(int32_t value) {
        const std::optional<std::string> shown = count_text(value);
        return shown ? Cell::of(*shown, value) : Cell::unreadable();
    }

    static Cell busy(const std::optional<Share> &share) {
        const std::optional<double> percent = share ? share->percent() : std::nullopt;
        return percent ? Cell::of(share_text(*percent), *percent) : Cell::unreadable();
    }

    [[nodiscard]] std::optional<Share> cpu_share(const std::string &path,
                                                 const cpu_record &cpu) const {
        return interval_ != nullptr ? interval_->cpu(path, cpu) : lifetime_share(cpu);
    }

    int add_level(const system_record &level, int parent, const std::string &path) {
        const bool root = path.empty();
        const auto index = static_cast<int>(rows_.size());
        rows_.emplace_back();
        {
            Row &row = rows_.back();
            row.parent = parent;
            row[Column::name] = text(level.name);
            row[Column::kind] = Cell::of(root ? "hypervisor" : "system");
            row[Column::path] = root ? Cell::of(".") : text(path.c_str());
            row[Column::level] = Cell::of(std::to_string(level.level), level.level);
            row[Column::cpus] = count(level.cpu_count);
            row[Column::systems] = count(level.system_count);
            if (root) {
                row[Column::stamp] = Cell::of(stamp_text(level.stamp));
                row[Column::epoch] =
                    Cell::of(std::to_string(level.stamp), static_cast<double>(level.stamp));
            }
        }

        std::vector<const cpu_record *> cpus;
        cpus.reserve(level.cpu_count > 0 ? static_cast<size_t>(level.cpu_count) : 0);
        for (int32_t i = 0; i < level.cpu_count; ++i) {
            cpus.push_back(&level.cpus[i]);
        }
        std::sort(cpus.begin(), cpus.end(), cpu_before);
        // The level's share covers its own CPUs that have one.
        std::optional<Share> level_share;
        for (const cpu_record *cpu : cpus) {
            const std::string own_path = cpu_path(path, cpu->name);
            const std::optional<Share> share = cpu_share(own_path, *cpu);
            if (share) {
                level_share = level_share.value_or(Share{}) += *share;
            }
            const auto cpu_index = static_cast<int>(rows_.size());
            rows_.emplace_back();
            Row &row = rows_.back();
            row.parent = index;
            row[Column::name] = text(cpu->name);
            if (all_digits(cpu->name)) {
                row[Column::name].number = std::strtod(cpu->name, nullptr);
            }
            row[Column::kind] = Cell::of("cpu");
            row[Column::path] = text(own_path.c_str());
            row[Column::type] = text(cpu->type);
            row[Column::level] = Cell::of(std::to_string(cpu->level), cpu->level);
            row[Column::busy] = busy(share);
            row[Column::mgmtime] = counter(cpu->mgmtime);
            row[Column::cputime] = counter(cpu->cputime);
            row[Column::onlinetime] = counter(cpu->onlinetime);
            rows_[static_cast<size_t>(index)].cpus.push_back(cpu_index);
        }
        rows_[static_cast<size_t>(index)][Column::busy] = busy(level_share);

        std::vector<const system_record *> systems;
        systems.reserve(level.system_count > 0 ? static_cast<size_t>(level.system_count) : 0);
        for (int32_t i = 0; i < level.system_count; ++i) {
            systems.push_back(&level.systems[i]);
        }
        std::sort(systems.begin(), systems.end(), system_before);
        for (const system_record *system : systems) {
            const int system_index = add_level(*system, index, system_path(path, system->name));
            rows_[static_cast<size_t>(index)].systems.push_back(system_index);
        }
        return index;
    }

    const OutputOptions &options_;
    const Interval *interval_;
    std::vector<Row> rows_;
};

// Orders row indexes by one column: numbers by value, then texts by bytes,
// cells without a value last in either direction; ties keep the default
// order.
class RowOrder {
  public:
    RowOrder(const std::vector<Row> &rows, Column column, bool reverse)
        : rows_(rows), column_(column), reverse_(reverse) {}

    void sort(std::vector<int> &indexes) const {
        std::stable_sort(indexes.begin(), indexes.end(),
                         [this](int a, int b) { return before(a, b); });
    }

  private:
    [[nodiscard]] bool before(int a_index, int b_index) const {
        const Cell &a = rows_[static_cast<size_t>(a_index)][column_];
        const Cell &b = rows_[static_cast<size_t>(b_index)][column_];
        const bool a_value = a.state == Cell::State::text;
        const bool b_value = b.state == Cell::State::text;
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
        return reverse_ ? order > 0 : order < 0;
    }

    const std::vector<Row> &rows_;
    Column column_;
    bool reverse_;
};

// JSON without the line breaks and indentation between its tokens: one
// line per document. A line break never occurs inside a JSON string.
std::string compact_json(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            while (p[1] == ' ') {
                ++p;
            }
            continue;
        }
        out += *p;
    }
    return out;
}

// A table whose cells are not encoded by libsmartcols (they come escaped,
// see text()) gets one space of padding after its title: taken off.
std::string title_unpadded(const char *text) {
    std::string lines = text;
    const size_t end = lines.find('\n');
    if (end != std::string::npos && end > 0 && lines[end - 1] == ' ') {
        lines.erase(end - 1, 1);
    }
    return lines;
}

std::string title_text(long stamp, double interval) {
    const auto seconds = static_cast<time_t>(stamp);
    struct tm local {};
    char zone[16] = "";
    if (localtime_r(&seconds, &local) != nullptr) {
        (void)std::strftime(zone, sizeof zone, " %Z", &local);
    }
    std::string title = "Refreshed " + stamp_text(stamp) + zone + "; BUSY: ";
    if (interval > 0) {
        char text[64];
        (void)std::snprintf(text, sizeof text, "%g", interval);
        return title + "share of the last " + text + (interval == 1 ? " second" : " seconds");
    }
    return title + "share of online time since start";
}

class Printer {
  public:
    Printer(const OutputOptions &options, const Interval *interval)
        : options_(options), interval_(interval) {}

    bool print(const system_record &root, FILE *out) {
        rows_ = RowBuilder(options_, interval_).build(root);
        table_.reset(scols_new_table());
        if (!table_ || !add_columns()) {
            return false;
        }
        scols_table_set_name(table_.get(), "hypervisor");
        scols_table_enable_json(table_.get(), options_.format == Format::json);
        scols_table_enable_raw(table_.get(), options_.format == Format::raw);
        scols_table_enable_export(table_.get(), options_.format == Format::pairs);
        scols_table_enable_noheadings(table_.get(), options_.noheadings);
        if (options_.format == Format::table) {
            // No padding after a row's last cell; names come escaped for
            // the terminal (text.h).
            scols_table_enable_minout(table_.get(), 1);
            scols_table_enable_noencoding(table_.get(), 1);
            if (!options_.noheadings &&
                scols_cell_set_data(scols_table_get_title(table_.get()),
                                    title_text(root.stamp, options_.interval).c_str()) != 0) {
                return false;
            }
        }
        if (options_.width > 0) {
            scols_table_set_termwidth(table_.get(), options_.width);
            scols_table_set_termforce(table_.get(), SCOLS_TERMFORCE_ALWAYS);
        }
        if (!add_lines()) {
            return false;
        }
        const bool json_line = options_.format == Format::json && options_.compact;
        if (json_line || options_.format == Format::table) {
            char *text = nullptr;
            if (scols_print_table_to_string(table_.get(), &text) != 0) {
                return false;
            }
            const std::unique_ptr<char, TextFree> owned(text);
            const std::string lines =
                (json_line ? compact_json(text) : title_unpadded(text)) + "\n";
            if (std::fputs(lines.c_str(), out) == EOF) {
                return false;
            }
        } else {
            scols_table_set_stream(table_.get(), out);
            if (scols_print_table(table_.get()) != 0) {
                return false;
            }
        }
        return std::fflush(out) == 0 && !std::ferror(out);
    }

  private:
    [[nodiscard]] bool tree() const {
        return options_.tree && options_.format != Format::raw && options_.format != Format::pairs;
    }

    bool add_columns() {
        for (const Column id : options_.columns) {
            const ColumnInfo &info = column_info(id);
            int flags = 0;
            double width_hint = 0;
            if (id == Column::name && tree()) {
                flags |= SCOLS_FL_TREE;
            }
            if (info.number) {
                flags |= SCOLS_FL_RIGHT;
            }
            // Long texts give way first where the terminal is too narrow.
            if (id == Column::path || id == Column::type || id == Column::stamp) {
                flags |= SCOLS_FL_TRUNC;
                width_hint = 0.2;
            }
            libscols_column *column =
                scols_table_new_column(table_.get(), info.name, width_hint, flags);
            if (column == nullptr) {
                return false;
            }
            if (info.number) {
                scols_column_set_json_type(column, SCOLS_JSON_NUMBER);
            }
        }
        return true;
    }

    bool set_cells(libscols_line *line, const Row &row) {
        for (size_t i = 0; i < options_.columns.size(); ++i) {
            const Cell &value = row[options_.columns[i]];
            const char *data = nullptr;
            if (value.state == Cell::State::text) {
                data = value.text.c_str();
            } else if (value.state == Cell::State::unreadable && options_.format != Format::json) {
                data = "-";
            }
            if (data != nullptr && scols_line_set_data(line, i, data) != 0) {
                return false;
            }
        }
        return true;
    }

    bool add_subtree(int index, libscols_line *parent) {
        const Row &row = rows_[static_cast<size_t>(index)];
        libscols_line *line = scols_table_new_line(table_.get(), parent);
        if (line == nullptr || !set_cells(line, row)) {
            return false;
        }
        std::vector<int> cpus = row.cpus;
        std::vector<int> systems = row.systems;
        if (options_.sort) {
            const RowOrder order(rows_, *options_.sort, options_.reverse);
            order.sort(cpus);
            order.sort(systems);
        }
        for (const int child : cpus) {
            if (!add_subtree(child, line)) {
                return false;
            }
        }
        for (const int child : systems) {
            if (!add_subtree(child, line)) {
                return false;
            }
        }
        return true;
    }

    bool add_lines() {
        if (tree()) {
            return add_subtree(0, nullptr);
        }
        std::vector<int> order;
        add_in_tree_order(0, order);
        if (options_.sort) {
            RowOrder(rows_, *options_.sort, options_.reverse).sort(order);
        }
        for (const int index : order) {
            libscols_line *line = scols_table_new_line(table_.get(), nullptr);
            if (line == nullptr || !set_cells(line, rows_[static_cast<size_t>(index)])) {
                return false;
            }
        }
        return true;
    }

    void add_in_tree_order(int index, std::vector<int> &order) const {
        order.push_back(index);
        const Row &row = rows_[static_cast<size_t>(index)];
        for (const int child : row.cpus) {
            add_in_tree_order(child, order);
        }
        for (const int child : row.systems) {
            add_in_tree_order(child, order);
        }
    }

    const OutputOptions &options_;
    const Interval *interval_;
    std::vector<Row> rows_;
    Table table_;
};

} // namespace

bool print_snapshot(const system_record &root, const OutputOptions &options,
                    const Interval *interval, FILE *out) {
    Printer printer(options, interval);
    return printer.print(root, out);
}

} // namespace varnok::tool
