// SPDX-License-Identifier: MIT
#include "shares.h"

#include "levels.h"
#include "unreadable.h"

namespace varnok::tool {

namespace {

inline constexpr double MICROSECONDS = 1e6;
inline constexpr double PERCENT = 100.0;

void add(std::optional<double> &sum, const std::optional<double> &value) {
    if (value) {
        sum = sum.value_or(0) + *value;
    }
}

} // namespace

Samples collect_samples(const system_record &root) {
    Samples samples;
    samples.stamp = root.stamp;
    for (const Level &level : walk_levels(root)) {
        for (int32_t i = 0; i < level.record->cpu_count; ++i) {
            const cpu_record &cpu = level.record->cpus[i];
            samples.cpus[cpu_directory(level.path, cpu.name)] =
                CpuCounters{cpu.mgmtime, cpu.cputime, cpu.onlinetime};
        }
    }
    return samples;
}

Samples collect_samples(const zvm_record &root) {
    Samples samples;
    samples.stamp = root.stamp;
    for (int32_t i = 0; i < root.guest_count; ++i) {
        samples.guests[root.guests[i].name] = guest_counters(root.guests[i]);
    }
    return samples;
}

GuestCounters guest_counters(const zvm_guest_record &guest) {
    return {guest.cputime_us,        guest.onlinetime_us,     guest.samples_cpu_using,
            guest.samples_cpu_delay, guest.samples_mem_delay, guest.samples_idle,
            guest.samples_other,     guest.samples_total};
}

Shares &Shares::operator+=(const Shares &cpu) {
    add(busy, cpu.busy);
    add(mgmt, cpu.mgmt);
    return *this;
}

std::optional<double> growth(uint64_t now, uint64_t before) {
    if (unreadable(now) || unreadable(before) || now < before) {
        return std::nullopt;
    }
    return static_cast<double>(now - before);
}

std::optional<double> share_of(std::optional<double> used, std::optional<double> basis) {
    if (!used || !basis || *basis <= 0 || *used > *basis) {
        return std::nullopt;
    }
    return *used / *basis * PERCENT;
}

long ShareRule::seconds() const {
    return previous_ != nullptr && stamp_ > previous_->stamp ? stamp_ - previous_->stamp : 0;
}

Shares ShareRule::cpu(const std::string &directory, const cpu_record &cpu) const {
    if (previous_ == nullptr) {
        const std::optional<double> online = growth(cpu.onlinetime, 0);
        return {share_of(growth(cpu.cputime, 0), online), share_of(growth(cpu.mgmtime, 0), online)};
    }
    const auto found = previous_->cpus.find(directory);
    if (found == previous_->cpus.end()) {
        return {};
    }
    const CpuCounters &before = found->second;
    std::optional<double> basis = growth(cpu.onlinetime, before.onlinetime);
    if (!basis || *basis <= 0) {
        basis = seconds() > 0 ? std::optional<double>(static_cast<double>(seconds()) * MICROSECONDS)
                              : std::nullopt;
    }
    return {share_of(growth(cpu.cputime, before.cputime), basis),
            share_of(growth(cpu.mgmtime, before.mgmtime), basis)};
}

GuestShares ShareRule::guest(const zvm_guest_record &guest) const {
    const GuestCounters now = guest_counters(guest);
    GuestCounters before{};
    if (previous_ != nullptr) {
        const auto found = previous_->guests.find(guest.name);
        if (found == previous_->guests.end()) {
            return {};
        }
        before = found->second;
    }
    std::optional<double> online = growth(now.onlinetime, before.onlinetime);
    std::optional<double> busy;
    if (online && guest.cpu_count > 0) {
        // Checked against every vCPU busy all the time, shown in percent
        // of one CPU.
        const double vcpus = guest.cpu_count;
        busy = share_of(growth(now.cputime, before.cputime), *online * vcpus);
        busy = busy ? std::optional<double>(*busy * vcpus) : std::nullopt;
    }
    const std::optional<double> total = growth(now.total, before.total);
    return {busy,
            share_of(growth(now.using_samples, before.using_samples), total),
            share_of(growth(now.cpu_delay, before.cpu_delay), total),
            share_of(growth(now.mem_delay, before.mem_delay), total),
            share_of(growth(now.idle, before.idle), total),
            share_of(growth(now.other, before.other), total)};
}

} // namespace varnok::tool
