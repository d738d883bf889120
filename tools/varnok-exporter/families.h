// SPDX-License-Identifier: MIT
// The metric families that the exporter writes.
#ifndef VARNOK_EXPORTER_FAMILIES_H
#define VARNOK_EXPORTER_FAMILIES_H

#include "exposition.h"

namespace varnok::exporter {

inline constexpr Family CPU_TIME{"varnok_cpu_time_seconds", Kind::counter, "seconds",
                                 "Time the CPU was dispatched to work of its system, in seconds."};
inline constexpr Family MANAGEMENT_TIME{"varnok_cpu_management_time_seconds", Kind::counter,
                                        "seconds",
                                        "Time the hypervisor spent managing the CPU, in seconds."};
inline constexpr Family ONLINE_TIME{"varnok_cpu_online_time_seconds", Kind::counter, "seconds",
                                    "Time the CPU has been online, in seconds."};
inline constexpr Family LEVEL_CPUS{"varnok_level_cpus", Kind::gauge, "",
                                   "CPUs listed at the level (the hypervisor or a system)."};
inline constexpr Family LEVEL_SYSTEMS{
    "varnok_level_systems", Kind::gauge, "",
    "Systems listed below the level (the hypervisor or a system)."};
inline constexpr Family HYPERVISOR{"varnok_hypervisor", Kind::info, "",
                                   "The type of the hypervisor, as the filesystem names it."};
inline constexpr Family STAMP{
    "varnok_snapshot_timestamp_seconds", Kind::gauge, "seconds",
    "When the filesystem was refreshed for the snapshot, in seconds since the "
    "epoch."};
inline constexpr Family SUCCESS{"varnok_snapshot_success", Kind::gauge, "",
                                "Whether the last snapshot could be taken (1) or not (0)."};
inline constexpr Family DURATION{"varnok_snapshot_duration_seconds", Kind::gauge, "seconds",
                                 "How long the last snapshot took, in seconds."};
inline constexpr Family ATTEMPTS{"varnok_snapshot_attempts", Kind::counter, "",
                                 "Calls of the library for snapshots since the exporter started, "
                                 "retries included."};
inline constexpr Family FAILURES{"varnok_snapshot_failures", Kind::counter, "",
                                 "Snapshots that failed since the exporter started, by cause."};
inline constexpr Family GUEST_CPU_TIME{"varnok_guest_cpu_time_seconds", Kind::counter, "seconds",
                                       "CPU time the z/VM guest used over all its virtual CPUs, in "
                                       "seconds."};
inline constexpr Family GUEST_ONLINE_TIME{"varnok_guest_online_time_seconds", Kind::counter,
                                          "seconds",
                                          "Time since the z/VM guest logged on, in seconds."};
inline constexpr Family GUEST_VCPUS{"varnok_guest_vcpus", Kind::gauge, "",
                                    "Virtual CPUs of the z/VM guest."};
inline constexpr Family GUEST_CAPPED{
    "varnok_guest_capped", Kind::gauge, "",
    "Whether the z/VM guest's CPU share is capped (1) or not (0)."};
inline constexpr Family GUEST_DEDICATED{
    "varnok_guest_dedicated", Kind::gauge, "",
    "Whether the z/VM guest has dedicated CPUs (1) or not (0)."};
inline constexpr Family GUEST_WEIGHT{
    "varnok_guest_weight", Kind::gauge, "",
    "The z/VM guest's relative CPU share: its bounds and current."};
inline constexpr Family GUEST_MEMORY{"varnok_guest_memory_bytes", Kind::gauge, "bytes",
                                     "The z/VM guest's memory bounds, use and share, in bytes."};
inline constexpr Family GUEST_SAMPLES{"varnok_guest_samples", Kind::counter, "",
                                      "The hypervisor's samples of the z/VM guest, by its state."};
inline constexpr Family GUEST_SAMPLES_TAKEN{"varnok_guest_samples_taken", Kind::counter, "",
                                            "The hypervisor's samples of the z/VM guest in all."};
inline constexpr Family HYPERVISOR_CPUS{"varnok_hypervisor_cpus", Kind::gauge, "",
                                        "The z/VM hypervisor's CPUs."};
inline constexpr Family BUILD{"varnok_exporter_build", Kind::info, "",
                              "The version of the exporter."};

} // namespace varnok::exporter

#endif
