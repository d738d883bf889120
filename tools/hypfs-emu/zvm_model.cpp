// SPDX-License-Identifier: MIT
// How the values of a z/VM guest advance with the time.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "hypfs_emu.h"

namespace hypfs_emu {

namespace {

// Of the samples taken while a vCPU is busy, the share that finds it
// running; the rest find it waiting for a real CPU.
constexpr double USING_OF_BUSY = 0.9;
// Of the samples while it is not busy, the shares waiting for memory and
// in other states; the rest is idle.
constexpr double MEMORY_DELAY_OF_REST = 0.01;
constexpr double OTHER_OF_REST = 0.01;

double busy_share(const SystemSpec &guest) {
    double busy = 0;
    for (const CpuSpec &cpu : guest.cpus) {
        busy += cpu.busy;
    }
    return busy;
}

// The share of the hypervisor's CPUs that the guest's weight gives it.
double weight_share(const Description &d, const SystemSpec &guest) {
    uint64_t weights = 0;
    for (const SystemSpec &other : d.systems) {
        weights += other.guest.weight_cur;
    }
    return weights == 0
               ? 0
               : static_cast<double>(d.cpus.size()) * static_cast<double>(guest.guest.weight_cur) /
                     static_cast<double>(weights);
}

// The samples taken in a state that lasted this many vCPU microseconds.
uint64_t samples_of(double vcpu_us, double vcpus) {
    const double samples = vcpu_us / vcpus * SAMPLES_PER_SECOND / 1e6;
    return static_cast<uint64_t>(std::floor(std::max(samples, 0.0)));
}

} // namespace

void apply_caps(Description &d) {
    if (d.layout != Layout::zvm) {
        apply_partition_caps(d);
        return;
    }
    for (SystemSpec &guest : d.systems) {
        if (guest.guest.wanted > 0) {
            continue; // applied already
        }
        const double wanted = busy_share(guest);
        guest.guest.wanted = wanted;
        const double share = weight_share(d, guest);
        if (guest.guest.capped && wanted > share) {
            for (CpuSpec &cpu : guest.cpus) {
                cpu.busy *= share / wanted;
            }
        }
    }
}

GuestValues guest_values(const Description &d, size_t index, int64_t elapsed_us) {
    const SystemSpec &guest = d.systems[index];
    const double elapsed = static_cast<double>(std::max<int64_t>(elapsed_us, 0));
    GuestValues v;
    v.onlinetime_us = static_cast<uint64_t>(elapsed);
    double busy = 0;
    for (const CpuSpec &cpu : guest.cpus) {
        busy += busy_us(cpu, elapsed_us);
    }
    v.cputime_us = static_cast<uint64_t>(std::llround(std::max(busy, 0.0)));

    // Memory use swings between min and max, each guest at its own phase.
    const GuestSpec &spec = guest.guest;
    const double phase =
        2 * std::numbers::pi *
        (elapsed / static_cast<double>(MEMORY_PERIOD_US) + static_cast<double>(index) / 7);
    const double span = static_cast<double>(spec.mem_max_kib - spec.mem_min_kib);
    v.mem_used_kib =
        spec.mem_min_kib + static_cast<uint64_t>(std::floor(span * (0.5 + 0.5 * std::sin(phase))));
    v.mem_used_kib = std::min(v.mem_used_kib, spec.mem_max_kib);

    // The samples, in vCPU time: busy time is running or waiting for a CPU,
    // a capped guest waits for what it wants beyond its share, and of the
    // rest a little waits for memory or is in other states, the others are
    // idle. Each part grows with the time, because the guest wants no more
    // than its vCPUs; the total is their sum.
    const double vcpus = std::max<double>(static_cast<double>(guest.cpus.size()), 1);
    const double rate = busy_share(guest);
    const double held_back = std::max(spec.wanted - rate, 0.0) * elapsed;
    const double rest = std::max(vcpus * elapsed - busy - held_back, 0.0);
    v.cpu_using = samples_of(busy * USING_OF_BUSY, vcpus);
    v.cpu_delay = samples_of(busy * (1 - USING_OF_BUSY) + held_back, vcpus);
    v.mem_delay = samples_of(rest * MEMORY_DELAY_OF_REST, vcpus);
    v.other = samples_of(rest * OTHER_OF_REST, vcpus);
    v.idle = samples_of(rest * (1 - MEMORY_DELAY_OF_REST - OTHER_OF_REST), vcpus);
    v.total = v.cpu_using + v.cpu_delay + v.mem_delay + v.idle + v.other;
    return v;
}

} // namespace hypfs_emu
