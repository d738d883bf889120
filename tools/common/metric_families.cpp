// SPDX-License-Identifier: MIT
#include "metric_families.h"

namespace varnok::tool {

// Defines the metric families the tools export, each with its name, type, unit, help text and
// labels. They are constants with one definition apiece, so the catalogue's readings can point at
// them and several readings can share a family, told apart by a label value. The CPU families come
// first, then those of a level, a guest and the hypervisor. Families that name no MetricLabels
// take the default of the struct.
const MetricFamily CPU_TIME{"varnok_cpu_time_seconds", MetricType::counter, "seconds",
                            "Time the CPU was dispatched to work of its system, in seconds.",
                            MetricLabels::system_cpu};
// A family with a unit has a name that ends in it, as OpenMetrics asks. Values kept in
// microseconds have to be divided to match: 1500000 become 1.5.
const MetricFamily MANAGEMENT_TIME{
    "varnok_cpu_management_time_seconds", MetricType::counter, "seconds",
    "Time the hypervisor spent managing the CPU, in seconds.", MetricLabels::system_cpu};
const MetricFamily ONLINE_TIME{"varnok_cpu_online_time_seconds", MetricType::counter, "seconds",
                               "Time the CPU has been online, in seconds.",
                               MetricLabels::system_cpu};
// A gauge, since the number can fall as well as rise; the same holds for the other counts of CPUs
// and systems.
const MetricFamily LEVEL_CPUS{"varnok_level_cpus", MetricType::gauge, "",
                              "CPUs listed at the level (the hypervisor or a system)."};
const MetricFamily LEVEL_SYSTEMS{"varnok_level_systems", MetricType::gauge, "",
                                 "Systems listed below the level (the hypervisor or a system)."};
// Summed over the virtual CPUs, so it can grow faster than the clock: four busy ones add up to 4
// seconds in one second.
const MetricFamily GUEST_CPU_TIME{"varnok_guest_cpu_time_seconds", MetricType::counter, "seconds",
                                  "CPU time the z/VM guest used over all its virtual CPUs, in "
                                  "seconds."};
// Starts again from zero at a new logon, which readers of a counter take as a reset.
const MetricFamily GUEST_ONLINE_TIME{"varnok_guest_online_time_seconds", MetricType::counter,
                                     "seconds", "Time since the z/VM guest logged on, in seconds."};
const MetricFamily GUEST_VCPUS{"varnok_guest_vcpus", MetricType::gauge, "",
                               "Virtual CPUs of the z/VM guest."};
const MetricFamily GUEST_CAPPED{"varnok_guest_capped", MetricType::gauge, "",
                                "Whether the z/VM guest's CPU share is capped (1) or not (0)."};
const MetricFamily GUEST_DEDICATED{"varnok_guest_dedicated", MetricType::gauge, "",
                                   "Whether the z/VM guest has dedicated CPUs (1) or not (0)."};
// One family with a sample per bound. The values are limits and a setting, so a sum over the label
// means nothing.
const MetricFamily GUEST_WEIGHT{"varnok_guest_weight",
                                MetricType::gauge,
                                "",
                                "The z/VM guest's relative CPU share: its bounds and current.",
                                MetricLabels::system,
                                "bound",
                                {"min", "max", "current"}};
// In bytes, so a value kept in KiB has to be multiplied by 1024: 2048 KiB become 2097152.
const MetricFamily GUEST_MEMORY{"varnok_guest_memory_bytes",
                                MetricType::gauge,
                                "bytes",
                                "The z/VM guest's memory bounds, use and share, in bytes.",
                                MetricLabels::system,
                                "kind",
                                {"min", "max", "used", "share"}};
const MetricFamily GUEST_SAMPLES{"varnok_guest_samples",
                                 MetricType::counter,
                                 "",
                                 "The hypervisor's samples of the z/VM guest, by its state.",
                                 MetricLabels::system,
                                 "state",
                                 {"cpu_using", "cpu_delay", "mem_delay", "idle", "other"}};
// Apart from GUEST_SAMPLES, because a total among its states would make a sum over them count the
// samples twice.
const MetricFamily GUEST_SAMPLES_TAKEN{"varnok_guest_samples_taken", MetricType::counter, "",
                                       "The hypervisor's samples of the z/VM guest in all."};
const MetricFamily HYPERVISOR_CPUS{"varnok_hypervisor_cpus", MetricType::gauge, "",
                                   "The z/VM hypervisor's CPUs.", MetricLabels::none};

// The families that are no datum of one node alone.
const MetricFamily HYPERVISOR_FAMILY{"varnok_hypervisor", MetricType::info, "",
                                     "The type of the hypervisor, as the filesystem names it.",
                                     MetricLabels::none};
// Stands still while snapshots fail, so its distance from the present tells how old the other
// values are.
const MetricFamily STAMP_FAMILY{"varnok_snapshot_timestamp_seconds", MetricType::gauge, "seconds",
                                "When the filesystem was refreshed for the snapshot (while "
                                "snapshots fail, the last one taken), in seconds since the epoch.",
                                MetricLabels::none};

} // namespace varnok::tool
