// SPDX-License-Identifier: MIT
#include "metrics.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "levels.h"
#include "text.h"
#include "unreadable.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

namespace varnok::exporter {

namespace {

inline constexpr uint64_t MICROSECONDS = 1000000;

enum class Kind { counter, gauge, info };

// A metric family: its name without the suffixes that the formats add
// (_total for counters, _info for info metrics), and its unit.
struct Family {
    const char *name;
    Kind kind;
    const char *unit; // "" for none
    const char *help;
};

constexpr Family CPU_TIME{"varnok_cpu_time_seconds", Kind::counter, "seconds",
                          "Time the CPU was dispatched to work of its system, in seconds."};
constexpr Family MANAGEMENT_TIME{"varnok_cpu_management_time_seconds", Kind::counter, "seconds",
                                 "Time the hypervisor spent managing the CPU, in seconds."};
constexpr Family ONLINE_TIME{"varnok_cpu_online_time_seconds", Kind::counter, "seconds",
                             "Time the CPU has been online, in seconds."};
constexpr Family LEVEL_CPUS{"varnok_level_cpus", Kind::gauge, "",
                            "CPUs listed at the level (the hypervisor or a system)."};
constexpr Family LEVEL_SYSTEMS{"varnok_level_systems", Kind::gauge, "",
                               "Systems listed below the level (the hypervisor or a system)."};
constexpr Family HYPERVISOR{"varnok_hypervisor", Kind::info, "",
                            "The type of the hypervisor, as the filesystem names it."};
constexpr Family STAMP{"varnok_snapshot_timestamp_seconds", Kind::gauge, "seconds",
                       "When the filesystem was refreshed for the snapshot, in seconds since the "
                       "epoch."};
constexpr Family SUCCESS{"varnok_snapshot_success", Kind::gauge, "",
                         "Whether the last snapshot could be taken (1) or not (0)."};
constexpr Family DURATION{"varnok_snapshot_duration_seconds", Kind::gauge, "seconds",
                          "How long the last snapshot took, in seconds."};
constexpr Family ATTEMPTS{"varnok_snapshot_attempts", Kind::counter, "",
                          "Calls of the library for snapshots since the exporter started, "
                          "retries included."};
constexpr Family FAILURES{"varnok_snapshot_failures", Kind::counter, "",
                          "Snapshots that failed since the exporter started, by cause."};
constexpr Family GUEST_CPU_TIME{"varnok_guest_cpu_time_seconds", Kind::counter, "seconds",
                                "CPU time the z/VM guest used over all its virtual CPUs, in "
                                "seconds."};
constexpr Family GUEST_ONLINE_TIME{"varnok_guest_online_time_seconds", Kind::counter, "seconds",
                                   "Time since the z/VM guest logged on, in seconds."};
constexpr Family GUEST_VCPUS{"varnok_guest_vcpus", Kind::gauge, "",
                             "Virtual CPUs of the z/VM guest."};
constexpr Family GUEST_CAPPED{"varnok_guest_capped", Kind::gauge, "",
                              "Whether the z/VM guest's CPU share is capped (1) or not (0)."};
constexpr Family GUEST_DEDICATED{"varnok_guest_dedicated", Kind::gauge, "",
                                 "Whether the z/VM guest has dedicated CPUs (1) or not (0)."};
constexpr Family GUEST_WEIGHT{"varnok_guest_weight", Kind::gauge, "",
                              "The z/VM guest's relative CPU share: its bounds and current."};
constexpr Family GUEST_MEMORY{"varnok_guest_memory_bytes", Kind::gauge, "bytes",
                              "The z/VM guest's memory bounds, use and share, in bytes."};
constexpr Family GUEST_SAMPLES{"varnok_guest_samples", Kind::counter, "",
                               "The hypervisor's samples of the z/VM guest, by its state."};
constexpr Family GUEST_SAMPLES_TAKEN{"varnok_guest_samples_taken", Kind::counter, "",
                                     "The hypervisor's samples of the z/VM guest in all."};
constexpr Family HYPERVISOR_CPUS{"varnok_hypervisor_cpus", Kind::gauge, "",
                                 "The z/VM hypervisor's CPUs."};
constexpr Family BUILD{"varnok_exporter_build", Kind::info, "", "The version of the exporter."};

// The name of a sample of the family.
std::string sample_name(const Family &family) {
    std::string name = family.name;
    switch (family.kind) {
    case Kind::counter:
        name += "_total";
        break;
    case Kind::info:
        name += "_info";
        break;
    case Kind::gauge:
        break;
    }
    return name;
}

// Bytes that both escapes leave as they are: printable ASCII but the
// backslash and the double quote.
bool plain_label_text(std::string_view bytes) {
    for (const char c : bytes) {
        if (c < ' ' || c > '~' || c == '\\' || c == '"') {
            return false;
        }
    }
    return true;
}

void append_label_value(std::string &out, std::string_view bytes) {
    if (plain_label_text(bytes)) {
        out += bytes;
    } else {
        out += label_value(bytes);
    }
}

// name="value" (value escaped).
void append_label(std::string &out, const char *name, std::string_view value) {
    out += name;
    out += "=\"";
    append_label_value(out, value);
    out += '"';
}

template <typename Number> void append_number(std::string &out, Number value) {
    std::array<char, 24> text{};
    const std::to_chars_result end = std::to_chars(text.begin(), text.end(), value);
    out.append(text.data(), end.ptr);
}

void append_seconds(std::string &out, uint64_t microseconds) {
    append_number(out, microseconds / MICROSECONDS);
    std::array<char, 8> fraction{};
    uint64_t rest = microseconds % MICROSECONDS;
    for (size_t i = 6; i > 0; --i) {
        fraction[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    fraction[0] = '.';
    out.append(fraction.data(), 7);
}

} // namespace

// Writes the lines of families into out; the name of the current family's
// samples is kept by the caller between pieces of an exposition.
class MetricsWriter {
  public:
    MetricsWriter(Format format, std::string &out, std::string &current)
        : format_(format), out_(out), current_(current) {}

    void family(const Family &family) {
        current_ = sample_name(family);
        if (format_ == Format::openmetrics) {
            const char *type = family.kind == Kind::counter ? "counter"
                               : family.kind == Kind::gauge ? "gauge"
                                                            : "info";
            out_ += "# TYPE ";
            out_ += family.name;
            out_ += ' ';
            out_ += type;
            out_ += '\n';
            if (*family.unit != '\0') {
                out_ += "# UNIT ";
                out_ += family.name;
                out_ += ' ';
                out_ += family.unit;
                out_ += '\n';
            }
            out_ += "# HELP ";
            out_ += family.name;
        } else {
            // The text format has no info type: an info metric is a gauge
            // of value 1.
            out_ += "# HELP ";
            out_ += current_;
            out_ += ' ';
            out_ += family.help;
            out_ += "\n# TYPE ";
            out_ += current_;
            out_ += family.kind == Kind::counter ? " counter\n" : " gauge\n";
            return;
        }
        out_ += ' ';
        out_ += family.help;
        out_ += '\n';
    }

    // A sample of the current family: its name and labels ("" or
    // `a="x",b="y"`), then the value that the caller appends to out()
    // before end().
    std::string &begin(std::string_view labels) {
        out_ += current_;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        return out_;
    }
    void end() {
        if (time_ms_) {
            append_time(*time_ms_);
        }
        out_ += '\n';
    }

    // The samples from here on carry this time (seconds since the epoch),
    // as a backfill needs; nothing: the time of the scrape.
    void stamp_samples(std::optional<long> timestamp) {
        time_ms_.reset();
        if (timestamp) {
            time_ms_ = int64_t{*timestamp} * 1000;
        }
    }

    // The same in milliseconds since the epoch: when a served snapshot's
    // values were read.
    void stamp_samples_ms(std::optional<int64_t> milliseconds) { time_ms_ = milliseconds; }

    void sample(std::string_view labels, std::string_view value) {
        begin(labels) += value;
        end();
    }
    template <typename Number> void count(std::string_view labels, Number value) {
        append_number(begin(labels), value);
        end();
    }

    void finish() {
        if (format_ == Format::openmetrics) {
            out_ += "# EOF\n";
        }
    }

  private:
    Format format_;
    std::string &out_;
    std::string &current_;
    std::optional<int64_t> time_ms_;

    // A sample's time as the format writes it: milliseconds in the text
    // format, seconds in OpenMetrics (with the milliseconds where there are
    // any).
    void append_time(int64_t milliseconds) {
        out_ += ' ';
        if (format_ != Format::openmetrics) {
            append_number(out_, milliseconds);
            return;
        }
        append_number(out_, milliseconds / 1000);
        if (milliseconds % 1000 != 0) {
            std::array<char, 4> fraction{'.', '0', '0', '0'};
            int64_t rest = milliseconds % 1000;
            for (size_t i = 3; i > 0; --i) {
                fraction[i] = static_cast<char>('0' + rest % 10);
                rest /= 10;
            }
            out_.append(fraction.data(), fraction.size());
        }
    }
};

namespace {

std::string label(const char *name, std::string_view value) {
    std::string text;
    append_label(text, name, value);
    return text;
}

// The samples of one level in a family of the levels.
using LevelSamples = void (*)(MetricsWriter &, const tool::Level &);

template <uint64_t cpu_record::*field>
void write_counters(MetricsWriter &writer, const tool::Level &level) {
    std::string labels = label("system", level.path);
    const size_t system = labels.size();
    for (int32_t i = 0; i < level.record->cpu_count; ++i) {
        const cpu_record &cpu = level.record->cpus[i];
        const uint64_t value = cpu.*field;
        if (tool::unreadable(value)) {
            continue;
        }
        labels.resize(system);
        labels += ',';
        append_label(labels, "cpu", cpu.name);
        labels += ',';
        append_label(labels, "type", cpu.type);
        append_seconds(writer.begin(labels), value);
        writer.end();
    }
}

template <int32_t system_record::*field>
void write_counts(MetricsWriter &writer, const tool::Level &level) {
    const int32_t count = level.record->*field;
    if (count >= 0) {
        writer.count(label("system", level.path), count);
    }
}

struct LevelFamily {
    const Family &family;
    LevelSamples samples;
};

const std::array<LevelFamily, 5> LEVEL_FAMILIES{{
    {CPU_TIME, write_counters<&cpu_record::cputime>},
    {MANAGEMENT_TIME, write_counters<&cpu_record::mgmtime>},
    {ONLINE_TIME, write_counters<&cpu_record::onlinetime>},
    {LEVEL_CPUS, write_counts<&system_record::cpu_count>},
    {LEVEL_SYSTEMS, write_counts<&system_record::system_count>},
}};

// Where the samples of a family go: the scrape's writer, which starts the
// family there, or a backfill's writer of that family.
using FamilyWriter = std::function<MetricsWriter &(const Family &)>;

// The scrape's writer, each family started where its samples begin.
FamilyWriter starting_families(MetricsWriter &writer) {
    return [&writer](const Family &family) -> MetricsWriter & {
        writer.family(family);
        return writer;
    };
}

// The type and stamp of a snapshot of levels and CPUs.
void tree_type(const FamilyWriter &to, const system_record &tree) {
    to(HYPERVISOR).sample(label("type", tree.name), "1");
    to(STAMP).count("", tree.stamp);
}

// The levels' and CPUs' families of a snapshot, then its type and stamp.
void tree_samples(const FamilyWriter &to, const system_record &tree) {
    const std::vector<tool::Level> levels = tool::walk_levels(tree);
    for (const LevelFamily &family : LEVEL_FAMILIES) {
        MetricsWriter &writer = to(family.family);
        for (const tool::Level &level : levels) {
            family.samples(writer, level);
        }
    }
    tree_type(to, tree);
}

// One value of a guest's family: the value of the family's second label
// (none for a family with the system label alone) and the record's field.
struct GuestField {
    const char *label_value;
    uint64_t zvm_guest_record::*field;
};
using ValueText = std::string (*)(uint64_t);

std::string count_value(uint64_t value) {
    return std::to_string(value);
}

std::string bytes_value(uint64_t kib) {
    return std::to_string(*tool::memory_bytes(kib));
}

void guest_values(MetricsWriter &writer, const zvm_record &root, const char *label_name,
                  const std::vector<GuestField> &fields, ValueText text) {
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        for (const GuestField &field : fields) {
            const uint64_t value = guest.*field.field;
            // Memory past 2^54 KiB would not fit in bytes: as unreadable.
            if (tool::unreadable(value) || (text == bytes_value && !tool::memory_bytes(value))) {
                continue;
            }
            std::string labels = label("system", guest.name);
            if (label_name != nullptr) {
                labels += "," + label(label_name, field.label_value);
            }
            writer.sample(labels, text(value));
        }
    }
}

void guest_counts(MetricsWriter &writer, const zvm_record &root, int32_t zvm_guest_record::*field) {
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const int32_t value = root.guests[i].*field;
        if (value >= 0) {
            writer.sample(label("system", root.guests[i].name), std::to_string(value));
        }
    }
}

// The guests' families of a z/VM snapshot, then its type and stamp.
void guest_samples(const FamilyWriter &to, const zvm_record &root) {
    using G = zvm_guest_record;
    guest_values(to(GUEST_CPU_TIME), root, nullptr, {{"", &G::cputime_us}}, seconds_text);
    guest_values(to(GUEST_ONLINE_TIME), root, nullptr, {{"", &G::onlinetime_us}}, seconds_text);
    guest_counts(to(GUEST_VCPUS), root, &G::cpu_count);
    guest_counts(to(GUEST_CAPPED), root, &G::capped);
    guest_counts(to(GUEST_DEDICATED), root, &G::dedicated);
    guest_values(to(GUEST_WEIGHT), root, "bound",
                 {{"min", &G::weight_min}, {"max", &G::weight_max}, {"current", &G::weight_cur}},
                 count_value);
    guest_values(to(GUEST_MEMORY), root, "kind",
                 {{"min", &G::mem_min_kib},
                  {"max", &G::mem_max_kib},
                  {"used", &G::mem_used_kib},
                  {"share", &G::mem_share_kib}},
                 bytes_value);
    guest_values(to(GUEST_SAMPLES), root, "state",
                 {{"cpu_using", &G::samples_cpu_using},
                  {"cpu_delay", &G::samples_cpu_delay},
                  {"mem_delay", &G::samples_mem_delay},
                  {"idle", &G::samples_idle},
                  {"other", &G::samples_other}},
                 count_value);
    guest_values(to(GUEST_SAMPLES_TAKEN), root, nullptr, {{"", &G::samples_total}}, count_value);
    if (root.cpu_count >= 0) {
        to(HYPERVISOR_CPUS).sample("", std::to_string(root.cpu_count));
    }
    to(LEVEL_SYSTEMS).sample(label("system", ""), std::to_string(root.guest_count));
    to(HYPERVISOR).sample(label("type", root.type), "1");
    to(STAMP).sample("", std::to_string(root.stamp));
}

std::string decimal(double value) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

} // namespace

const char *content_type(Format format) {
    return format == Format::openmetrics ? "application/openmetrics-text; version=1.0.0; "
                                           "charset=utf-8"
                                         : "text/plain; version=0.0.4; charset=utf-8";
}

std::string label_value(std::string_view bytes) {
    const std::string escaped = tool::escape_invalid_utf8(bytes);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string seconds_text(uint64_t microseconds) {
    std::string text;
    append_seconds(text, microseconds);
    return text;
}

MetricsRenderer::MetricsRenderer(SharedTree tree, const Status &status, Format format,
                                 std::optional<int64_t> read_ms)
    : tree_(std::move(tree)), status_(status), format_(format), read_ms_(read_ms) {
    if (tree_.levels) {
        levels_ = tool::walk_levels(*tree_.levels);
    }
}

bool MetricsRenderer::next(std::string &out) {
    MetricsWriter writer(format_, out, current_);
    // The tree's samples carry the time they were read, the attempt's none.
    writer.stamp_samples_ms(stage_ == Stage::status ? std::nullopt : read_ms_);
    switch (stage_) {
    case Stage::guests:
        if (const zvm_record *root = tree_.guests.get()) {
            guest_samples(starting_families(writer), *root);
        }
        stage_ = tree_.levels ? Stage::levels : Stage::status;
        return true;
    case Stage::levels:
        next_level(writer);
        return true;
    case Stage::status:
        write_status(writer);
        stage_ = Stage::done;
        return true;
    case Stage::done:
        break;
    }
    return false;
}

// One level's samples of the current family of the levels, the family's
// lines first; after the last family the hypervisor's type and stamp.
void MetricsRenderer::next_level(MetricsWriter &writer) {
    const LevelFamily &family = LEVEL_FAMILIES[family_];
    if (level_ == 0) {
        writer.family(family.family);
    }
    if (level_ < levels_.size()) {
        family.samples(writer, levels_[level_]);
        ++level_;
    }
    if (level_ < levels_.size()) {
        return;
    }
    level_ = 0;
    if (++family_ < LEVEL_FAMILIES.size()) {
        return;
    }
    tree_type(starting_families(writer), *tree_.levels);
    stage_ = Stage::status;
}

void MetricsRenderer::write_status(MetricsWriter &writer) const {
    writer.family(SUCCESS);
    writer.sample("", status_.success ? "1" : "0");
    writer.family(DURATION);
    writer.sample("", decimal(status_.duration));
    writer.family(ATTEMPTS);
    writer.count("", status_.attempts);
    writer.family(FAILURES);
    for (size_t i = 0; i < CAUSE_COUNT; ++i) {
        writer.count(label("cause", tool::cause_name(static_cast<tool::Cause>(i))),
                     status_.failures[i]);
    }
    writer.family(BUILD);
    writer.sample(label("version", VARNOK_VERSION), "1");
    writer.finish();
}

std::string render_metrics(const SharedTree &tree, const Status &status, Format format,
                           std::optional<int64_t> read_ms) {
    MetricsRenderer renderer(tree, status, format, read_ms);
    std::string out;
    while (renderer.next(out)) {
    }
    return out;
}

// The families of a backfill, in their order, one writer each.
struct BackfillWriter::Families {
    static constexpr const Family *ORDER[] = {&CPU_TIME,
                                              &MANAGEMENT_TIME,
                                              &ONLINE_TIME,
                                              &LEVEL_CPUS,
                                              &LEVEL_SYSTEMS,
                                              &GUEST_CPU_TIME,
                                              &GUEST_ONLINE_TIME,
                                              &GUEST_VCPUS,
                                              &GUEST_CAPPED,
                                              &GUEST_DEDICATED,
                                              &GUEST_WEIGHT,
                                              &GUEST_MEMORY,
                                              &GUEST_SAMPLES,
                                              &GUEST_SAMPLES_TAKEN,
                                              &HYPERVISOR_CPUS,
                                              &HYPERVISOR,
                                              &STAMP,
                                              &SUCCESS};
    static_assert(std::size(ORDER) == FAMILY_COUNT);
    // The lines of a family, and its writer.
    struct Entry {
        std::string text;
        std::string current;
        MetricsWriter writer{Format::openmetrics, text, current};
    };
    std::map<const Family *, Entry> entries;

    Families() {
        for (const Family *family : ORDER) {
            entries[family].writer.family(*family);
        }
    }
    MetricsWriter &writer(const Family &family) { return entries.at(&family).writer; }
    void stamp_samples(long time) {
        for (auto &entry : entries) {
            entry.second.writer.stamp_samples(time);
        }
    }
    [[nodiscard]] FamilyWriter to() {
        return [this](const Family &family) -> MetricsWriter & { return writer(family); };
    }
};

BackfillWriter::BackfillWriter() : families_(std::make_unique<Families>()) {}

BackfillWriter::~BackfillWriter() = default;

void BackfillWriter::add(const system_record &tree) {
    families_->stamp_samples(tree.stamp);
    tree_samples(families_->to(), tree);
    families_->writer(SUCCESS).sample("", "1");
}

void BackfillWriter::add_guests(const zvm_record &guests) {
    families_->stamp_samples(guests.stamp);
    guest_samples(families_->to(), guests);
    families_->writer(SUCCESS).sample("", "1");
}

void BackfillWriter::add_failure(long time) {
    families_->stamp_samples(time);
    families_->writer(SUCCESS).sample("", "0");
}

std::string &BackfillWriter::lines(size_t family) {
    return families_->entries.at(Families::ORDER[family]).text;
}

} // namespace varnok::exporter
