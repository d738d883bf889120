// SPDX-License-Identifier: MIT
// The metric families of the catalogue's data (fields.h), and the order in
// which an exposition writes them.
#ifndef VARNOK_TOOL_METRIC_FAMILIES_H
#define VARNOK_TOOL_METRIC_FAMILIES_H

#include "fields.h"

namespace varnok::tool {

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
