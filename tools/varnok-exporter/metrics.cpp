// SPDX-License-Identifier: MIT
#include "metrics.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "levels.h"
#include "text.h"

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

class Writer {
  public:
    explicit Writer(Format format) : format_(format) {}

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

    // A sample of the current family; labels is "" or `a="x",b="y"`.
    void sample(const std::string &labels, const std::string &value) {
        out_ += current_;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        out_ += value;
        out_ += time_;
        out_ += '\n';
    }

    // The time of the samples from here on, in milliseconds since the
    // epoch, or none.
    void time(std::optional<int64_t> milliseconds) {
        time_.clear();
        if (!milliseconds) {
            return;
        }
        char text[32];
        if (format_ == Format::openmetrics) {
            (void)std::snprintf(text, sizeof text, " %" PRId64 ".%03" PRId64, *milliseconds / 1000,
                                *milliseconds % 1000);
        } else {
            (void)std::snprintf(text, sizeof text, " %" PRId64, *milliseconds);
        }
        time_ = text;
    }

    std::string finish() {
        if (format_ == Format::openmetrics) {
            out_ += "# EOF\n";
        }
        return std::move(out_);
    }

  private:
    Format format_;
    std::string out_;
    std::string current_;
    std::string time_;
};

std::string label(const char *name, std::string_view value) {
    std::string text = name;
    text += "=\"";
    text += label_value(value);
    text += '"';
    return text;
}

using CounterField = uint64_t cpu_record::*;

void write_counters(Writer &writer, const Family &family, CounterField field,
                    const std::vector<tool::Level> &levels) {
    writer.family(family);
    for (const tool::Level &level : levels) {
        const std::string system = label("system", level.path);
        for (int32_t i = 0; i < level.record->cpu_count; ++i) {
            const cpu_record &cpu = level.record->cpus[i];
            const uint64_t value = cpu.*field;
            if (value == UINT64_MAX) {
                continue;
            }
            writer.sample(system + "," + label("cpu", cpu.name) + "," + label("type", cpu.type),
                          seconds_text(value));
        }
    }
}

void write_counts(Writer &writer, const Family &family, int32_t system_record::*field,
                  const std::vector<tool::Level> &levels) {
    writer.family(family);
    for (const tool::Level &level : levels) {
        const int32_t count = level.record->*field;
        if (count >= 0) {
            writer.sample(label("system", level.path), std::to_string(count));
        }
    }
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

void write_guest_values(Writer &writer, const zvm_record &root, const Family &family,
                        const char *label_name, const std::vector<GuestField> &fields,
                        ValueText text) {
    writer.family(family);
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        for (const GuestField &field : fields) {
            const uint64_t value = guest.*field.field;
            // Memory past 2^54 KiB would not fit in bytes: as unreadable.
            if (value == UINT64_MAX || (text == bytes_value && !tool::memory_bytes(value))) {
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

void write_guest_counts(Writer &writer, const zvm_record &root, const Family &family,
                        int32_t zvm_guest_record::*field) {
    writer.family(family);
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const int32_t value = root.guests[i].*field;
        if (value >= 0) {
            writer.sample(label("system", root.guests[i].name), std::to_string(value));
        }
    }
}

void write_guests(Writer &writer, const zvm_record &root) {
    using G = zvm_guest_record;
    write_guest_values(writer, root, GUEST_CPU_TIME, nullptr, {{"", &G::cputime_us}}, seconds_text);
    write_guest_values(writer, root, GUEST_ONLINE_TIME, nullptr, {{"", &G::onlinetime_us}},
                       seconds_text);
    write_guest_counts(writer, root, GUEST_VCPUS, &G::cpu_count);
    write_guest_counts(writer, root, GUEST_CAPPED, &G::capped);
    write_guest_counts(writer, root, GUEST_DEDICATED, &G::dedicated);
    write_guest_values(
        writer, root, GUEST_WEIGHT, "bound",
        {{"min", &G::weight_min}, {"max", &G::weight_max}, {"current", &G::weight_cur}},
        count_value);
    write_guest_values(writer, root, GUEST_MEMORY, "kind",
                       {{"min", &G::mem_min_kib},
                        {"max", &G::mem_max_kib},
                        {"used", &G::mem_used_kib},
                        {"share", &G::mem_share_kib}},
                       bytes_value);
    write_guest_values(writer, root, GUEST_SAMPLES, "state",
                       {{"cpu_using", &G::samples_cpu_using},
                        {"cpu_delay", &G::samples_cpu_delay},
                        {"mem_delay", &G::samples_mem_delay},
                        {"idle", &G::samples_idle},
                        {"other", &G::samples_other}},
                       count_value);
    write_guest_values(writer, root, GUEST_SAMPLES_TAKEN, nullptr, {{"", &G::samples_total}},
                       count_value);
    if (root.cpu_count >= 0) {
        writer.family(HYPERVISOR_CPUS);
        writer.sample("", std::to_string(root.cpu_count));
    }
    writer.family(LEVEL_SYSTEMS);
    writer.sample(label("system", ""), std::to_string(root.guest_count));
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
    char text[32];
    (void)std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, microseconds / MICROSECONDS,
                        microseconds % MICROSECONDS);
    return text;
}

std::string render_metrics(const SharedTree &shared, const Status &status, Format format,
                           std::optional<int64_t> read_ms) {
    Writer writer(format);
    writer.time(read_ms);
    if (shared.guests) {
        write_guests(writer, *shared.guests);
        writer.family(HYPERVISOR);
        writer.sample(label("type", shared.guests->type), "1");
        writer.family(STAMP);
        writer.sample("", std::to_string(shared.guests->stamp));
    }
    if (const system_record *tree = shared.levels.get()) {
        const std::vector<tool::Level> levels = tool::walk_levels(*tree);
        write_counters(writer, CPU_TIME, &cpu_record::cputime, levels);
        write_counters(writer, MANAGEMENT_TIME, &cpu_record::mgmtime, levels);
        write_counters(writer, ONLINE_TIME, &cpu_record::onlinetime, levels);
        write_counts(writer, LEVEL_CPUS, &system_record::cpu_count, levels);
        write_counts(writer, LEVEL_SYSTEMS, &system_record::system_count, levels);
        writer.family(HYPERVISOR);
        writer.sample(label("type", tree->name), "1");
        writer.family(STAMP);
        writer.sample("", std::to_string(tree->stamp));
    }
    writer.time(std::nullopt);
    writer.family(SUCCESS);
    writer.sample("", status.success ? "1" : "0");
    writer.family(DURATION);
    writer.sample("", decimal(status.duration));
    writer.family(ATTEMPTS);
    writer.sample("", std::to_string(status.attempts));
    writer.family(FAILURES);
    for (size_t i = 0; i < CAUSE_COUNT; ++i) {
        writer.sample(label("cause", tool::cause_name(static_cast<tool::Cause>(i))),
                      std::to_string(status.failures[i]));
    }
    writer.family(BUILD);
    writer.sample(label("version", VARNOK_VERSION), "1");
    return writer.finish();
}

} // namespace varnok::exporter
