// SPDX-License-Identifier: MIT
#include "metric_families.h"

#include <algorithm>

namespace varnok::tool {

const MetricFamily CPU_TIME{"varnok_cpu_time_seconds", MetricType::counter, "seconds",
                            "Time the CPU was dispatched to work of its system, in seconds.",
                            MetricLabels::system_cpu};
const MetricFamily MANAGEMENT_TIME{
    "varnok_cpu_management_time_seconds", MetricType::counter, "seconds",
    "Time the hypervisor spent managing the CPU, in seconds.", MetricLabels::system_cpu};
const MetricFamily ONLINE_TIME{"varnok_cpu_online_time_seconds", MetricType::counter, "seconds",
                               "Time the CPU has been online, in seconds.",
                               MetricLabels::system_cpu};
const MetricFamily LEVEL_CPUS{"varnok_level_cpus", MetricType::gauge, "",
                              "CPUs listed at the level (the hypervisor or a system)."};
const MetricFamily LEVEL_SYSTEMS{"varnok_level_systems", MetricType::gauge, "",
                                 "Systems listed below the level (the hypervisor or a system)."};
const MetricFamily GUEST_CPU_TIME{"varnok_guest_cpu_time_seconds", MetricType::counter, "seconds",
                                  "CPU time the z/VM guest used over all its virtual CPUs, in "
                                  "seconds."};
const MetricFamily GUEST_ONLINE_TIME{"varnok_guest_online_time_seconds", MetricType::counter,
                                     "seconds", "Time since the z/VM guest logged on, in seconds."};
const MetricFamily GUEST_VCPUS{"varnok_guest_vcpus", MetricType::gauge, "",
                               "Virtual CPUs of the z/VM guest."};
const MetricFamily GUEST_CAPPED{"varnok_guest_capped", MetricType::gauge, "",
                                "Whether the z/VM guest's CPU share is capped (1) or not (0)."};
const MetricFamily GUEST_DEDICATED{"varnok_guest_dedicated", MetricType::gauge, "",
                                   "Whether the z/VM guest has dedicated CPUs (1) or not (0)."};
const MetricFamily GUEST_WEIGHT{"varnok_guest_weight",
                                MetricType::gauge,
                                "",
                                "The z/VM guest's relative CPU share: its bounds and current.",
                                MetricLabels::system,
                                "bound",
                                {"min", "max", "current"}};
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
const MetricFamily GUEST_SAMPLES_TAKEN{"varnok_guest_samples_taken", MetricType::counter, "",
                                       "The hypervisor's samples of the z/VM guest in all."};
const MetricFamily HYPERVISOR_CPUS{"varnok_hypervisor_cpus", MetricType::gauge, "",
                                   "The z/VM hypervisor's CPUs.", MetricLabels::none};

// The families that are no datum of one node alone.
const MetricFamily HYPERVISOR_FAMILY{"varnok_hypervisor", MetricType::info, "",
                                     "The type of the hypervisor, as the filesystem names it.",
                                     MetricLabels::none};
const MetricFamily STAMP_FAMILY{"varnok_snapshot_timestamp_seconds", MetricType::gauge, "seconds",
                                "When the filesystem was refreshed for the snapshot (while "
                                "snapshots fail, the last one taken), in seconds since the epoch.",
                                MetricLabels::none};

namespace {

// The families listed, then those of data at the places that the list
// leaves out, in the catalogue's order, and last the hypervisor's type and
// the stamp.
std::vector<const MetricFamily *> families_of(std::vector<const MetricFamily *> listed,
                                              unsigned places) {
    for (const Field &field : all_fields()) {
        for (const Reading &reading : field.readings) {
            const MetricFamily *family = reading.family;
            if (family != nullptr && family != &STAMP_FAMILY &&
                (places & place_bit(reading.place)) != 0 &&
                std::find(listed.begin(), listed.end(), family) == listed.end()) {
                listed.push_back(family);
            }
        }
    }
    listed.push_back(&HYPERVISOR_FAMILY);
    listed.push_back(&STAMP_FAMILY);
    return listed;
}

constexpr unsigned LEVEL_PLACES =
    place_bit(Place::top) | place_bit(Place::system) | place_bit(Place::cpu);
constexpr unsigned GUEST_PLACES = place_bit(Place::guest_top) | place_bit(Place::guest);

} // namespace

const std::vector<const MetricFamily *> &metric_families(Place top) {
    static const std::vector<const MetricFamily *> levels = families_of(
        {&CPU_TIME, &MANAGEMENT_TIME, &ONLINE_TIME, &LEVEL_CPUS, &LEVEL_SYSTEMS}, LEVEL_PLACES);
    static const std::vector<const MetricFamily *> guests =
        families_of({&GUEST_CPU_TIME, &GUEST_ONLINE_TIME, &GUEST_VCPUS, &GUEST_CAPPED,
                     &GUEST_DEDICATED, &GUEST_WEIGHT, &GUEST_MEMORY, &GUEST_SAMPLES,
                     &GUEST_SAMPLES_TAKEN, &HYPERVISOR_CPUS, &LEVEL_SYSTEMS},
                    GUEST_PLACES);
    return top == Place::guest_top ? guests : levels;
}

const std::vector<const MetricFamily *> &backfill_families() {
    static const std::vector<const MetricFamily *> families = families_of(
        {&CPU_TIME, &MANAGEMENT_TIME, &ONLINE_TIME, &LEVEL_CPUS, &LEVEL_SYSTEMS, &GUEST_CPU_TIME,
         &GUEST_ONLINE_TIME, &GUEST_VCPUS, &GUEST_CAPPED, &GUEST_DEDICATED, &GUEST_WEIGHT,
         &GUEST_MEMORY, &GUEST_SAMPLES, &GUEST_SAMPLES_TAKEN, &HYPERVISOR_CPUS},
        LEVEL_PLACES | GUEST_PLACES);
    return families;
}

} // namespace varnok::tool
