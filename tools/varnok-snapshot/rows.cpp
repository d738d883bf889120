// SPDX-License-Identifier: MIT
#include "rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "levels.h"
#include "text.h"

namespace varnok::tool {

namespace {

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

class RowBuilder {
  public:
    RowBuilder(const CellStyle &style, const ShareRule &rule) : style_(style), rule_(rule) {}

    std::vector<Row> build(const system_record &root) {
        const std::vector<Level> levels = walk_levels(root);
        std::vector<int> level_rows;
        for (const Level &level : levels) {
            level_rows.push_back(add_level(level));
            if (level.parent >= 0) {
                rows_[static_cast<size_t>(level_rows[static_cast<size_t>(level.parent)])]
                    .systems.push_back(level_rows.back());
            }
        }
        for (Row &row : rows_) {
            std::stable_sort(row.systems.begin(), row.systems.end(), [this](int a, int b) {
                return std::strcmp(names_[static_cast<size_t>(a)], names_[static_cast<size_t>(b)]) <
                       0;
            });
        }
        return std::move(rows_);
    }

  private:
    // A name or type as the output format needs it.
    [[nodiscard]] Cell text(const std::string &bytes) const {
        return Cell::of(style_.json ? escape_invalid_utf8(bytes) : bytes);
    }

    [[nodiscard]] Cell counter(uint64_t value) const {
        const std::optional<std::string> shown =
            style_.exact ? counter_text(value) : duration_text(value);
        return shown ? Cell::of(*shown, static_cast<double>(value)) : Cell::unreadable();
    }

    static Cell count(int32_t value) {
        const std::optional<std::string> shown = count_text(value);
        return shown ? Cell::of(*shown, value) : Cell::unreadable();
    }

    static Cell share(const std::optional<double> &percent) {
        return percent ? Cell::of(share_text(*percent), *percent) : Cell::unreadable();
    }

    Row &new_row(const char *name) {
        rows_.emplace_back();
        names_.push_back(name);
        return rows_.back();
    }

    int add_level(const Level &level) {
        const system_record &record = *level.record;
        const bool root = level.depth == 0;
        const auto index = static_cast<int>(rows_.size());
        {
            Row &row = new_row(record.name);
            row[Column::name] = text(record.name);
            row[Column::kind] = Cell::of(root ? "hypervisor" : "system");
            row[Column::path] = root ? Cell::of(".") : text(level_directory(level.path));
            row[Column::system] = text(level.path);
            row[Column::level] = Cell::of(std::to_string(record.level), record.level);
            row[Column::cpus] = count(record.cpu_count);
            row[Column::systems] = count(record.system_count);
            if (root) {
                row[Column::stamp] = Cell::of(stamp_text(record.stamp));
                row[Column::epoch] =
                    Cell::of(std::to_string(record.stamp), static_cast<double>(record.stamp));
            }
        }
        const Shares level_shares = add_cpus(level, index);
        Row &row = rows_[static_cast<size_t>(index)];
        row[Column::busy] = share(level_shares.busy);
        row[Column::mgmt] = share(level_shares.mgmt);
        return index;
    }

    // The level's CPUs below its row; returns the level's shares.
    Shares add_cpus(const Level &level, int index) {
        const system_record &record = *level.record;
        std::vector<const cpu_record *> cpus;
        cpus.reserve(static_cast<size_t>(std::max(record.cpu_count, 0)));
        for (int32_t i = 0; i < record.cpu_count; ++i) {
            cpus.push_back(&record.cpus[i]);
        }
        std::sort(cpus.begin(), cpus.end(), cpu_before);
        Shares sum;
        for (const cpu_record *cpu : cpus) {
            const std::string directory = cpu_directory(level.path, cpu->name);
            const Shares shares = rule_.cpu(directory, *cpu);
            sum += shares;
            const auto cpu_index = static_cast<int>(rows_.size());
            Row &row = new_row(cpu->name);
            row[Column::name] = text(cpu->name);
            if (all_digits(cpu->name)) {
                row[Column::name].number = std::strtod(cpu->name, nullptr);
            }
            row[Column::kind] = Cell::of("cpu");
            row[Column::path] = text(directory);
            row[Column::system] = text(level.path);
            row[Column::type] = text(cpu->type);
            row[Column::level] = Cell::of(std::to_string(cpu->level), cpu->level);
            row[Column::busy] = share(shares.busy);
            row[Column::mgmt] = share(shares.mgmt);
            row[Column::mgmtime] = counter(cpu->mgmtime);
            row[Column::cputime] = counter(cpu->cputime);
            row[Column::onlinetime] = counter(cpu->onlinetime);
            rows_[static_cast<size_t>(index)].cpus.push_back(cpu_index);
        }
        return sum;
    }

    const CellStyle &style_;
    const ShareRule &rule_;
    std::vector<Row> rows_;
    std::vector<const char *> names_; // the bytes of each row's name
};

} // namespace

std::vector<Row> build_rows(const system_record &root, const CellStyle &style,
                            const ShareRule &rule) {
    return RowBuilder(style, rule).build(root);
}

void RowOrder::sort(std::vector<int> &indexes) const {
    std::stable_sort(indexes.begin(), indexes.end(), [this](int a, int b) { return before(a, b); });
}

bool RowOrder::before(int a_index, int b_index) const {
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

} // namespace varnok::tool
