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
constexpr double MEMORY_DELAY_SHARE = 0.01;
constexpr double OTHER_SHARE = 0.01;

double demand(const SystemSpec &guest) {
    double busy = 0;
    for (const CpuSpec &cpu : guest.cpus) {
        busy += cpu.busy;
    }
    return busy;
}

uint64_t part(double share, uint64_t samples) {
    return static_cast<uint64_t>(std::floor(std::max(share, 0.0) * static_cast<double>(samples)));
}

} // namespace

double guest_rate(const Description &d, size_t index) {
    const SystemSpec &guest = d.systems[index];
    const double wanted = demand(guest);
    if (!guest.guest.capped) {
        return wanted;
    }
    uint64_t weights = 0;
    for (const SystemSpec &other : d.systems) {
        weights += other.guest.weight_cur;
    }
    const double share = weights == 0 ? 0
                                      : static_cast<double>(d.cpus.size()) *
                                            static_cast<double>(guest.guest.weight_cur) /
                                            static_cast<double>(weights);
    return std::min(wanted, share);
}

GuestValues guest_values(const Description &d, size_t index, int64_t elapsed_us) {
    const SystemSpec &guest = d.systems[index];
    const double elapsed = static_cast<double>(std::max<int64_t>(elapsed_us, 0));
    const double rate = guest_rate(d, index);
    GuestValues v;
    v.onlinetime_us = static_cast<uint64_t>(elapsed);
    v.cputime_us = static_cast<uint64_t>(std::llround(rate * elapsed));

    // Memory use swings between min and max, each guest at its own phase.
    const GuestSpec &spec = guest.guest;
    const double phase =
        2 * std::numbers::pi *
        (elapsed / static_cast<double>(MEMORY_PERIOD_US) + static_cast<double>(index) / 7);
    const double span = static_cast<double>(spec.mem_max_kib - spec.mem_min_kib);
    v.mem_used_kib =
        spec.mem_min_kib + static_cast<uint64_t>(std::floor(span * (0.5 + 0.5 * std::sin(phase))));
    v.mem_used_kib = std::min(v.mem_used_kib, spec.mem_max_kib);

    // The samples: a vCPU busy at the guest's rate is running or waiting
    // for a CPU; a capped guest wants more than it gets and waits for the
    // rest. Every part is a share of the samples taken, rounded down, so
    // that each grows with the time; the total is their sum.
    const uint64_t samples = static_cast<uint64_t>(elapsed_us / (1000000 / SAMPLES_PER_SECOND));
    const double vcpus = std::max<double>(static_cast<double>(guest.cpus.size()), 1);
    const double busy = std::min(rate / vcpus, 1.0);
    const double waiting = std::min((demand(guest) - rate) / vcpus, 1.0);
    double using_share = busy * USING_OF_BUSY;
    double delay_share = busy * (1 - USING_OF_BUSY) + waiting;
    const double others = MEMORY_DELAY_SHARE + OTHER_SHARE;
    if (using_share + delay_share + others > 1) {
        const double scale = (1 - others) / (using_share + delay_share);
        using_share *= scale;
        delay_share *= scale;
    }
    v.cpu_using = part(using_share, samples);
    v.cpu_delay = part(delay_share, samples);
    v.mem_delay = part(MEMORY_DELAY_SHARE, samples);
    v.other = part(OTHER_SHARE, samples);
    v.idle = part(1 - using_share - delay_share - others, samples);
    v.total = v.cpu_using + v.cpu_delay + v.mem_delay + v.idle + v.other;
    return v;
}

} // namespace hypfs_emu
