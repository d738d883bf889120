// SPDX-License-Identifier: MIT
// How the counters of an LPAR's CPUs advance with the time, and how a
// capped partition is held to its share of the physical CPUs of a type.
#include <map>
#include <string>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

// Without a share of its own, the hypervisor manages a CPU for this part of
// the time it is busy.
constexpr double MANAGEMENT_OF_BUSY = 1.0 / 50;

double management_rate_us(const CpuSpec &cpu, int64_t elapsed_us) {
    return cpu.management ? *cpu.management * static_cast<double>(elapsed_us)
                          : busy_us(cpu, elapsed_us) * MANAGEMENT_OF_BUSY;
}

// The physical CPUs of each type, and the sum of the current weights of
// the partitions with CPUs of the type.
struct Pools {
    std::map<std::string, double> cpus;
    std::map<std::string, double> weights;
};

Pools pools_of(const Description &d) {
    Pools pools;
    for (const CpuSpec &cpu : d.cpus) {
        pools.cpus[cpu.type] += 1;
    }
    for (const SystemSpec &partition : d.systems) {
        std::map<std::string, bool> has;
        for (const CpuSpec &cpu : partition.cpus) {
            has[cpu.type] = true;
        }
        for (const auto &[type, _] : has) {
            pools.weights[type] += static_cast<double>(partition.guest.weight_cur);
        }
    }
    return pools;
}

} // namespace

double busy_us(const CpuSpec &cpu, int64_t elapsed_us) {
    return cpu.busy * static_cast<double>(elapsed_us) + cpu.busy_offset_us;
}

double management_us(const CpuSpec &cpu, int64_t elapsed_us) {
    return management_rate_us(cpu, elapsed_us) + cpu.management_offset_us;
}

void carry_cpu(const CpuSpec &was, CpuSpec &now, int64_t elapsed_us) {
    now.busy_offset_us = busy_us(was, elapsed_us) - now.busy * static_cast<double>(elapsed_us);
    now.management_offset_us = management_us(was, elapsed_us) - management_rate_us(now, elapsed_us);
}

void apply_partition_caps(Description &d) {
    const Pools pools = pools_of(d);
    for (SystemSpec &partition : d.systems) {
        GuestSpec &spec = partition.guest;
        if (spec.wanted > 0) {
            continue; // applied already
        }
        std::map<std::string, double> wanted;
        for (const CpuSpec &cpu : partition.cpus) {
            wanted[cpu.type] += cpu.busy;
            spec.wanted += cpu.busy;
        }
        if (!spec.capped) {
            continue;
        }
        for (CpuSpec &cpu : partition.cpus) {
            const auto cpus = pools.cpus.find(cpu.type);
            const double weights = pools.weights.at(cpu.type);
            const double share =
                cpus == pools.cpus.end() || weights == 0
                    ? 0
                    : cpus->second * static_cast<double>(spec.weight_cur) / weights;
            if (wanted[cpu.type] > share) {
                cpu.busy *= share / wanted[cpu.type];
            }
        }
    }
}

} // namespace hypfs_emu
