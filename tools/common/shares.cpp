// SPDX-License-Identifier: MIT
#include "shares.h"

#include "levels.h"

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

Shares &Shares::operator+=(const Shares &cpu) {
    add(busy, cpu.busy);
    add(mgmt, cpu.mgmt);
    return *this;
}

std::optional<double> growth(uint64_t now, uint64_t before) {
    if (now == UINT64_MAX || before == UINT64_MAX || now < before) {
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

} // namespace varnok::tool
