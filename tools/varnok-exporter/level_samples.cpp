// SPDX-License-Identifier: MIT
#include "level_samples.h"

#include <string>
#include <vector>

#include "families.h"
#include "unreadable.h"

namespace varnok::exporter {

namespace {

// Turns a snapshot's tree into metric samples through a table that pairs each level family with a
// function instantiated for the record member it reads. tree_samples flattens the tree once, then
// goes family by family and, within each, level by level, so that the samples of one family stay
// together. The tree's type and stamp are written last.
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
        // Cuts the string back to the system label, which is built once per level, before this
        // CPU's own labels are appended; without it the labels of earlier CPUs would pile up.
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
    // A negative count gives no sample, while a count of 0 is written as 0.
    if (count >= 0) {
        writer.count(label("system", level.path), count);
    }
}

} // namespace

const std::array<LevelFamily, 5> LEVEL_FAMILIES{{
    {CPU_TIME, write_counters<&cpu_record::cputime>},
    {MANAGEMENT_TIME, write_counters<&cpu_record::mgmtime>},
    {ONLINE_TIME, write_counters<&cpu_record::onlinetime>},
    {LEVEL_CPUS, write_counts<&system_record::cpu_count>},
    {LEVEL_SYSTEMS, write_counts<&system_record::system_count>},
}};

void tree_type(const FamilyWriter &to, const system_record &tree) {
    to(HYPERVISOR).sample(label("type", tree.name), "1");
    to(STAMP).count("", tree.stamp);
}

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

} // namespace varnok::exporter
