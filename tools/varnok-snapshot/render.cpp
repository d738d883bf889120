// SPDX-License-Identifier: MIT
#include "render.h"

#include <libsmartcols.h>

#include <algorithm>
#include <cstring>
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

// What one cell shows: nothing (the column does not apply to the row), a
// value that could not be read ("-", null in JSON) or a text.
struct Cell {
    enum class State { empty, unreadable, text } state = State::empty;
    std::string text;

    static Cell of(std::string value) { return Cell{State::text, std::move(value)}; }
    static Cell of(const std::optional<std::string> &value) {
        return value ? of(*value) : Cell{State::unreadable, {}};
    }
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

class Printer {
  public:
    Printer(const OutputOptions &options, const Interval *interval)
        : options_(options), interval_(interval) {}

    bool print(const system_record &root, FILE *out) {
        table_.reset(scols_new_table());
        if (!table_ || !add_columns()) {
            return false;
        }
        scols_table_set_name(table_.get(), "hypervisor");
        scols_table_enable_json(table_.get(), options_.format == Format::json);
        scols_table_enable_raw(table_.get(), options_.format == Format::raw);
        scols_table_enable_noheadings(table_.get(), options_.noheadings);
        // No padding after a row's last cell: only the hypervisor's row
        // fills the stamp columns at the end.
        scols_table_enable_minout(table_.get(), options_.format == Format::tree);
        scols_table_set_stream(table_.get(), out);
        if (!add_level(root, nullptr, std::string())) {
            return false;
        }
        return scols_print_table(table_.get()) == 0 && std::fflush(out) == 0 && !std::ferror(out);
    }

  private:
    bool add_columns() {
        for (const Column id : options_.columns) {
            const ColumnInfo &info = column_info(id);
            int flags = 0;
            if (id == Column::name && options_.format != Format::raw) {
                flags |= SCOLS_FL_TREE;
            }
            if (info.number) {
                flags |= SCOLS_FL_RIGHT;
            }
            libscols_column *column =
                scols_table_new_column(table_.get(), info.name, info.width_hint, flags);
            if (column == nullptr) {
                return false;
            }
            if (info.number) {
                scols_column_set_json_type(column, SCOLS_JSON_NUMBER);
            }
        }
        return true;
    }

    // A name or type as the output format needs it.
    [[nodiscard]] Cell text(const char *bytes) const {
        if (options_.format == Format::json) {
            return Cell::of(escape_invalid_utf8(bytes));
        }
        return Cell::of(std::string(bytes));
    }

    [[nodiscard]] Cell busy(const std::optional<Share> &share) const {
        if (interval_ == nullptr) {
            return {};
        }
        const std::optional<double> percent = share ? share->percent() : std::nullopt;
        return Cell::of(percent ? std::optional(share_text(*percent)) : std::nullopt);
    }

    template <typename CellOf> bool set_cells(libscols_line *line, CellOf cell_of) {
        for (size_t i = 0; i < options_.columns.size(); ++i) {
            const Cell value = cell_of(options_.columns[i]);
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

    struct LevelRow {
        const system_record *level;
        const std::string *path;
        std::optional<Share> share;
    };
    struct CpuRow {
        const cpu_record *cpu;
        const std::string *path;
        std::optional<Share> share;
    };

    [[nodiscard]] Cell level_cell(Column id, const LevelRow &row) const {
        const system_record &level = *row.level;
        const bool root = row.path->empty();
        switch (id) {
        case Column::name:
            return text(level.name);
        case Column::kind:
            return Cell::of(std::string(root ? "hypervisor" : "system"));
        case Column::path:
            return Cell::of(root ? std::string(".") : text(row.path->c_str()).text);
        case Column::level:
            return Cell::of(std::to_string(level.level));
        case Column::cpus:
            return Cell::of(count_text(level.cpu_count));
        case Column::systems:
            return Cell::of(count_text(level.system_count));
        case Column::busy:
            return busy(row.share);
        case Column::stamp:
            return root ? Cell::of(stamp_text(level.stamp)) : Cell{};
        case Column::epoch:
            return root ? Cell::of(std::to_string(level.stamp)) : Cell{};
        default:
            return {};
        }
    }

    [[nodiscard]] Cell cpu_cell(Column id, const CpuRow &row) const {
        const cpu_record &cpu = *row.cpu;
        switch (id) {
        case Column::name:
            return text(cpu.name);
        case Column::kind:
            return Cell::of(std::string("cpu"));
        case Column::path:
            return text(row.path->c_str());
        case Column::type:
            return text(cpu.type);
        case Column::level:
            return Cell::of(std::to_string(cpu.level));
        case Column::mgmtime:
            return Cell::of(counter_text(cpu.mgmtime));
        case Column::cputime:
            return Cell::of(counter_text(cpu.cputime));
        case Column::onlinetime:
            return Cell::of(counter_text(cpu.onlinetime));
        case Column::busy:
            return busy(row.share);
        default:
            return {};
        }
    }

    bool add_level(const system_record &level, libscols_line *parent, const std::string &path) {
        libscols_line *line = scols_table_new_line(table_.get(), parent);
        if (line == nullptr) {
            return false;
        }
        std::vector<const cpu_record *> cpus;
        for (int32_t i = 0; i < level.cpu_count; ++i) {
            cpus.push_back(&level.cpus[i]);
        }
        std::sort(cpus.begin(), cpus.end(), cpu_before);

        // The level's share covers its own CPUs that have one.
        std::vector<std::string> cpu_paths;
        std::vector<std::optional<Share>> shares;
        std::optional<Share> level_share;
        for (const cpu_record *cpu : cpus) {
            cpu_paths.push_back(cpu_path(path, cpu->name));
            shares.push_back(interval_ ? interval_->cpu(cpu_paths.back(), *cpu) : std::nullopt);
            if (shares.back()) {
                level_share = level_share.value_or(Share{}) += *shares.back();
            }
        }
        const LevelRow row{&level, &path, level_share};
        if (!set_cells(line, [&](Column id) { return level_cell(id, row); })) {
            return false;
        }
        for (size_t i = 0; i < cpus.size(); ++i) {
            libscols_line *cpu_line = scols_table_new_line(table_.get(), line);
            const CpuRow cpu_row{cpus[i], &cpu_paths[i], shares[i]};
            if (cpu_line == nullptr ||
                !set_cells(cpu_line, [&](Column id) { return cpu_cell(id, cpu_row); })) {
                return false;
            }
        }

        std::vector<const system_record *> systems;
        for (int32_t i = 0; i < level.system_count; ++i) {
            systems.push_back(&level.systems[i]);
        }
        std::sort(systems.begin(), systems.end(), system_before);
        for (const system_record *system : systems) {
            if (!add_level(*system, line, system_path(path, system->name))) {
                return false;
            }
        }
        return true;
    }

    const OutputOptions &options_;
    const Interval *interval_;
    Table table_;
};

} // namespace

bool print_snapshot(const system_record &root, const OutputOptions &options,
                    const Interval *interval, FILE *out) {
    Printer printer(options, interval);
    return printer.print(root, out);
}

} // namespace varnok::tool
