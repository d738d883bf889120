// SPDX-License-Identifier: MIT
// The metric families of the catalogue's data (fields.h): what a family
// is, and each of them.
#ifndef VARNOK_TOOL_METRIC_FAMILIES_H
#define VARNOK_TOOL_METRIC_FAMILIES_H

#include <cstdint>

namespace varnok::tool {

// A metric family: its name without the suffixes that the formats add
// (_total for counters, _info for info metrics), its unit and the labels
// of its samples: a node's system path ("system"), and for a CPU its
// address and type as well; with a label of their own (label_name),
// several data of a node share one family, in the order of label_values.
enum class MetricType : uint8_t { counter, gauge, info };
enum class MetricLabels : uint8_t { none, system, system_cpu };
struct MetricFamily {
    const char *name;
    MetricType type;
    const char *unit; // "" for none
    const char *help;
    MetricLabels labels = MetricLabels::system;
    const char *label_name = nullptr;
    const char *label_values[6] = {}; // up to the first nullptr
};

// The families that are no datum of a node: the hypervisor's type and the
// snapshot's stamp.
extern const MetricFamily HYPERVISOR_FAMILY;
extern const MetricFamily STAMP_FAMILY;

extern const MetricFamily CPU_TIME;
extern const MetricFamily MANAGEMENT_TIME;
extern const MetricFamily ONLINE_TIME;
extern const MetricFamily LEVEL_CPUS;
extern const MetricFamily LEVEL_SYSTEMS;
extern const MetricFamily GUEST_CPU_TIME;
extern const MetricFamily GUEST_ONLINE_TIME;
extern const MetricFamily GUEST_VCPUS;
extern const MetricFamily GUEST_CAPPED;
extern const MetricFamily GUEST_DEDICATED;
extern const MetricFamily GUEST_WEIGHT;
extern const MetricFamily GUEST_MEMORY;
extern const MetricFamily GUEST_SAMPLES;
extern const MetricFamily GUEST_SAMPLES_TAKEN;
extern const MetricFamily HYPERVISOR_CPUS;

} // namespace varnok::tool

#endif
