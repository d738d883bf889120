// SPDX-License-Identifier: MIT
#include "rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "levels.h"
#include "text.h"

namespace varnok::tool {

namespace {

// The cells of values as a style shows them.
class Cells {
  public:
    explicit Cells(const CellStyle &style) : style_(style) {}

  protected:
    // A name or type as the output format needs it.
    [[nodiscard]] Cell text(const std::string &bytes) const {
        // JSON is decided before the terminal; with neither set, as for raw and pairs output, the
        // bytes go through unchanged.
        if (style_.json) {
            return Cell::of(escape_invalid_utf8(bytes));
        }
        return Cell::of(style_.terminal ? terminal_text(bytes, locale_charset()) : bytes);
    }

    // A time in microseconds, exact or for people.
    [[nodiscard]] Cell time(uint64_t value) const {
        // The style changes only the text. The number is the microseconds in both cases, so
        // durations sort by their length and not by their wording.
        const std::optional<std::string> shown =
            style_.exact ? counter_text(value) : duration_text(value);
        return shown ? Cell::of(*shown, static_cast<double>(value)) : Cell::unreadable();
    }

    // Without a text from counter_text the cell is unreadable rather than 0. The double is there
    // for sorting alone: it holds integers exactly only up to 2^53, so the text is made from the
    // integer.
    static Cell number(uint64_t value) {
        const std::optional<std::string> shown = counter_text(value);
        return shown ? Cell::of(*shown, static_cast<double>(value)) : Cell::unreadable();
    }

    static Cell count(int32_t value) {
        const std::optional<std::string> shown = count_text(value);
        return shown ? Cell::of(*shown, value) : Cell::unreadable();
    }

    // The number is the percentage itself, so sorting does not depend on how share_text rounds it.
    static Cell share(const std::optional<double> &percent) {
        return percent ? Cell::of(share_text(*percent), *percent) : Cell::unreadable();
    }

    const CellStyle &style_;
};

class RowBuilder : Cells {
  public:
    RowBuilder(const CellStyle &style, const ShareRule &rule) : Cells(style), rule_(rule) {}

    // Adds the levels in the order of walk_levels and hangs each below its parent's row.
    // level_rows translates from level to row: if levels 0 and 1 got rows 0 and 3, a level with
    // parent 1 goes into the systems of row 3. A parent must therefore come before its children in
    // levels, and a negative parent means there is none.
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
            // Compares the names as the snapshot has them, not the cells, whose escapes differ
            // between formats and could change the order. Equal names keep the order of the walk.
            std::stable_sort(row.systems.begin(), row.systems.end(), [this](int a, int b) {
                return std::strcmp(names_[static_cast<size_t>(a)], names_[static_cast<size_t>(b)]) <
                       0;
            });
        }
        // Moves the rows out, so one builder serves for one build.
        return std::move(rows_);
    }

  private:
    // Grows rows_ and names_ together, so that one index fits both. The reference holds only until
    // the next row is added, which may move them all.
    Row &new_row(const char *name) {
        rows_.emplace_back();
        names_.push_back(name);
        return rows_.back();
    }

    // The level's row is added before those of its CPUs, which puts the first level's at index 0,
    // where the printer starts. Its shares come last, since add_cpus has to add them up first.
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
        // Looked up again by index, as add_cpus has grown rows_ and a reference from before may
        // dangle. The block above ends the life of the first one for that reason.
        Row &row = rows_[static_cast<size_t>(index)];
        row[Column::busy] = share(level_shares.busy);
        row[Column::mgmt] = share(level_shares.mgmt);
        return index;
    }

    // The level's CPUs below its row; returns the level's shares.
    Shares add_cpus(const Level &level, int index) {
        const system_record &record = *level.record;
        std::vector<const cpu_record *> cpus;
        // A negative count means no CPUs to the loop below, but cast to size_t it would ask for an
        // enormous reservation.
        cpus.reserve(static_cast<size_t>(std::max(record.cpu_count, 0)));
        for (int32_t i = 0; i < record.cpu_count; ++i) {
            cpus.push_back(&record.cpus[i]);
        }
        // Sorts pointers, so the snapshot's own array keeps its order.
        std::sort(cpus.begin(), cpus.end(), [](const cpu_record *a, const cpu_record *b) {
            return name_before(a->name, b->name);
        });
        Shares sum;
        for (const cpu_record *cpu : cpus) {
            const std::string directory = cpu_directory(level.path, cpu->name);
            const Shares shares = rule_.cpu(directory, *cpu);
            sum += shares;
            const auto cpu_index = static_cast<int>(rows_.size());
            Row &row = new_row(cpu->name);
            row[Column::name] = text(cpu->name);
            // A name of digits also gets its value as a number, so that sorting by NAME puts 9
            // before 10, which comparing the texts would not.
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
            row[Column::mgmtime] = time(cpu->mgmtime);
            row[Column::cputime] = time(cpu->cputime);
            row[Column::onlinetime] = time(cpu->onlinetime);
            rows_[static_cast<size_t>(index)].cpus.push_back(cpu_index);
        }
        return sum;
    }

    const ShareRule &rule_;
    std::vector<Row> rows_;
    // Borrowed from the snapshot's records, which must stay in place until build() returns.
    std::vector<const char *> names_; // the bytes of each row's name
};

// The rows of a z/VM tree's hypervisor and guests.
class GuestRowBuilder : Cells {
  public:
    GuestRowBuilder(const CellStyle &style, const ShareRule &rule) : Cells(style), rule_(rule) {}

    std::vector<Row> build(const zvm_record &root) {
        std::vector<Row> rows(1);
        // Valid only until the first push_back below, which may move the row; the loop goes
        // through rows.front() instead.
        Row &top = rows.front();
        top[Column::name] = text(root.type);
        top[Column::kind] = Cell::of("hypervisor");
        top[Column::path] = Cell::of(".");
        top[Column::system] = Cell::of("");
        top[Column::cpus] = count(root.cpu_count);
        top[Column::vcpus] = count(root.cpu_count);
        top[Column::systems] = count(root.guest_count);
        top[Column::stamp] = Cell::of(stamp_text(root.stamp));
        top[Column::epoch] = Cell::of(std::to_string(root.stamp), static_cast<double>(root.stamp));
        std::vector<const zvm_guest_record *> guests;
        guests.reserve(root.guest_count > 0 ? static_cast<size_t>(root.guest_count) : 0);
        for (int32_t i = 0; i < root.guest_count; ++i) {
            guests.push_back(&root.guests[i]);
        }
        std::sort(guests.begin(), guests.end(),
                  [](const zvm_guest_record *a, const zvm_guest_record *b) {
                      return std::strcmp(a->name, b->name) < 0;
                  });
        for (const zvm_guest_record *guest : guests) {
            // Taken before the push_back, the size is the index that the guest is about to get: 1
            // for the first one.
            rows.front().systems.push_back(static_cast<int>(rows.size()));
            rows.push_back(guest_row(*guest));
        }
        return rows;
    }

  private:
    // Memory in bytes, exact or for people.
    [[nodiscard]] Cell memory(uint64_t kib) const {
        // The number is in bytes for both styles, so the order is the same whether the text is
        // exact or not.
        const std::optional<uint64_t> bytes = memory_bytes(kib);
        if (!bytes) {
            return Cell::unreadable();
        }
        return Cell::of(style_.exact ? std::to_string(*bytes) : *memory_text(kib),
                        static_cast<double>(*bytes));
    }
    // A missing half shows as "-", and the cell is unreadable only when both are missing. Sorting
    // goes by the used memory; a cell with just the maximum has a text but no number, so it comes
    // after the numbers, or before them when reversed.
    [[nodiscard]] Cell used_of_max(const zvm_guest_record &guest) const {
        const std::optional<std::string> used = memory_text(guest.mem_used_kib);
        const std::optional<std::string> max = memory_text(guest.mem_max_kib);
        if (!used && !max) {
            return Cell::unreadable();
        }
        return Cell::of(used.value_or("-") + "/" + max.value_or("-"),
                        used ? std::optional<double>(static_cast<double>(guest.mem_used_kib))
                             : std::nullopt);
    }
    static Cell flags(const zvm_guest_record &guest) {
        const std::optional<std::string> shown = flags_text(guest.capped, guest.dedicated);
        return shown ? Cell::of(*shown) : Cell::unreadable();
    }

    [[nodiscard]] Row guest_row(const zvm_guest_record &guest) const;

    const ShareRule &rule_;
};

// Columns not set here, such as mgmt, type and level, stay empty: they do not apply to a guest and
// show nothing, unlike a value that could not be read. In sorting both kinds count as having no
// value.
Row GuestRowBuilder::guest_row(const zvm_guest_record &guest) const {
    const GuestShares shares = rule_.guest(guest);
    Row row;
    row[Column::name] = text(guest.name);
    row[Column::kind] = Cell::of("guest");
    row[Column::path] = text(std::string("systems/") + guest.name);
    row[Column::system] = text(guest.name);
    row[Column::cpus] = count(guest.cpu_count);
    row[Column::vcpus] = count(guest.cpu_count);
    row[Column::busy] = share(shares.busy);
    row[Column::cputime] = time(guest.cputime_us);
    row[Column::onlinetime] = time(guest.onlinetime_us);
    row[Column::memory] = used_of_max(guest);
    row[Column::memmin] = memory(guest.mem_min_kib);
    row[Column::memmax] = memory(guest.mem_max_kib);
    row[Column::memused] = memory(guest.mem_used_kib);
    row[Column::memshare] = memory(guest.mem_share_kib);
    row[Column::weight] = number(guest.weight_cur);
    row[Column::weightmin] = number(guest.weight_min);
    row[Column::weightmax] = number(guest.weight_max);
    // The same two values as in the next two cells, here joined into one text for reading.
    row[Column::flags] = flags(guest);
    row[Column::capped] = count(guest.capped);
    row[Column::dedicated] = count(guest.dedicated);
    row[Column::using_share] = share(shares.using_samples);
    row[Column::cpudelay] = share(shares.cpu_delay);
    row[Column::memdelay] = share(shares.mem_delay);
    row[Column::idle] = share(shares.idle);
    row[Column::other] = share(shares.other);
    row[Column::samples] = number(guest.samples_total);
    row[Column::sampleusing] = number(guest.samples_cpu_using);
    row[Column::samplecpudelay] = number(guest.samples_cpu_delay);
    row[Column::samplememdelay] = number(guest.samples_mem_delay);
    row[Column::sampleidle] = number(guest.samples_idle);
    row[Column::sampleother] = number(guest.samples_other);
    return row;
}

} // namespace

// The builder refers to the style and the rule only during this call. The rows own their texts, so
// they may outlive both and the snapshot.
std::vector<Row> build_rows(const system_record &root, const CellStyle &style,
                            const ShareRule &rule) {
    return RowBuilder(style, rule).build(root);
}

std::vector<Row> build_rows(const zvm_record &root, const CellStyle &style, const ShareRule &rule) {
    return GuestRowBuilder(style, rule).build(root);
}

// Has to be stable: before() calls two equal cells, or two without a value, a tie, and those rows
// then keep the order they came in.
void RowOrder::sort(std::vector<int> &indexes) const {
    std::stable_sort(indexes.begin(), indexes.end(), [this](int a, int b) { return before(a, b); });
}

bool RowOrder::before(int a_index, int b_index) const {
    const Cell &a = rows_[static_cast<size_t>(a_index)][column_];
    const Cell &b = rows_[static_cast<size_t>(b_index)][column_];
    const bool a_value = a.state == Cell::State::text;
    const bool b_value = b.state == Cell::State::text;
    // Settled before reverse_ is looked at, which keeps cells without a value last in both
    // directions.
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
    // With 5 against 9 order is -1: true when ascending, false when reversed. A tie is 0 and false
    // both ways, as std::stable_sort requires; simply negating order < 0 would break that.
    return reverse_ ? order > 0 : order < 0;
}

} // namespace varnok::tool
