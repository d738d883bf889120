// SPDX-License-Identifier: MIT
// Busy shares between two snapshots.
#ifndef VARNOK_TOOL_RATES_H
#define VARNOK_TOOL_RATES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hypervisor_snapshot.h"

namespace varnok::tool {

// The counters of one CPU that a later snapshot is compared with.
struct CpuSample {
    uint64_t cputime;
    uint64_t onlinetime;
};

// The CPUs of one snapshot by their path below ROOT ("cpus/0",
// "systems/LPAR1/cpus/3").
struct Samples {
    long stamp = 0;
    std::map<std::string, CpuSample> cpus;
};

// CPU time used and the time it is measured against, in microseconds.
struct Share {
    double busy = 0;
    double basis = 0;

    Share &operator+=(const Share &other) {
        busy += other.busy;
        basis += other.basis;
        return *this;
    }
    [[nodiscard]] std::optional<double> percent() const;
};

// The path of a level's CPU directory and of a system below a level.
std::string cpu_path(const std::string &level_path, const char *cpu);
std::string system_path(const std::string &level_path, const char *system);

Samples collect_samples(const system_record *root);

// The share of its online time that the CPU has been busy since it came
// online: cputime against onlinetime. Nothing when either is unreadable, no
// online time is counted (the hypervisor's physical CPUs have neither), or
// the counters disagree (more CPU time than online time).
std::optional<Share> lifetime_share(const cpu_record &cpu);

// The interval between an earlier snapshot and the current one.
class Interval {
  public:
    Interval(const Samples &previous, long stamp) : previous_(previous), stamp_(stamp) {}

    // The CPU's share: Δcputime against Δonlinetime where onlinetime
    // advanced, else against the wall time between the refreshes. Nothing
    // when the CPU is new, a counter was unreadable in either snapshot or
    // went back, or no time passed.
    [[nodiscard]] std::optional<Share> cpu(const std::string &path, const cpu_record &cpu) const;

  private:
    const Samples &previous_;
    long stamp_;
};

} // namespace varnok::tool

#endif
