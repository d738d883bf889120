// SPDX-License-Identifier: MIT
#include "rates.h"

namespace varnok::tool {

namespace {

// Turns CPU counters into busy shares, over a CPU's online time or between two snapshots.
// collect_samples flattens a tree into a map from CPU path to counters, and an Interval later
// looks up a path there and subtracts the old values from the new. The path given to Interval::cpu
// must therefore be built the way collect_level builds its keys. Interval only refers to the
// earlier Samples, which must outlive it.
inline constexpr double MICROSECONDS = 1e6;

bool readable(uint64_t counter) {
    return counter != UINT64_MAX;
}

void collect_level(const system_record &level, const std::string &path, Samples &samples) {
    for (int32_t i = 0; i < level.cpu_count; ++i) {
        const cpu_record &cpu = level.cpus[i];
        samples.cpus[cpu_path(path, cpu.name)] = CpuSample{cpu.cputime, cpu.onlinetime};
    }
    for (int32_t i = 0; i < level.system_count; ++i) {
        const system_record &system = level.systems[i];
        collect_level(system, system_path(path, system.name), samples);
    }
}

} // namespace

std::optional<double> Share::percent() const {
    // A Share to which nothing was added has a basis of 0 and so gives no percentage instead of a
    // division by zero.
    if (basis <= 0) {
        return std::nullopt;
    }
    return busy / basis * 100.0;
}

std::string cpu_path(const std::string &level_path, const char *cpu) {
    return (level_path.empty() ? std::string() : level_path + "/") + "cpus/" + cpu;
}

std::string system_path(const std::string &level_path, const char *system) {
    return (level_path.empty() ? std::string() : level_path + "/") + "systems/" + system;
}

Samples collect_samples(const system_record *root) {
    Samples samples;
    samples.stamp = root->stamp;
    collect_level(*root, std::string(), samples);
    return samples;
}

std::optional<Share> lifetime_share(const cpu_record &cpu) {
    if (!readable(cpu.cputime) || !readable(cpu.onlinetime) || cpu.onlinetime == 0 ||
        cpu.cputime > cpu.onlinetime) {
        return std::nullopt;
    }
    return Share{static_cast<double>(cpu.cputime), static_cast<double>(cpu.onlinetime)};
}

std::optional<Share> Interval::cpu(const std::string &path, const cpu_record &cpu) const {
    const auto found = previous_.cpus.find(path);
    if (found == previous_.cpus.end()) {
        return std::nullopt;
    }
    const CpuSample &before = found->second;
    // The counters are unsigned, so one that went back would wrap to a huge difference below.
    if (!readable(cpu.cputime) || !readable(before.cputime) || cpu.cputime < before.cputime) {
        return std::nullopt;
    }
    Share share;
    share.busy = static_cast<double>(cpu.cputime - before.cputime);
    // With cputime up by 500000 and onlinetime by 2000000 the share is 25 percent. An unreadable
    // or unmoved onlinetime is no failure yet: stamps of 100 and 102 then give a basis of 2000000.
    if (readable(cpu.onlinetime) && readable(before.onlinetime) &&
        cpu.onlinetime > before.onlinetime) {
        share.basis = static_cast<double>(cpu.onlinetime - before.onlinetime);
    } else if (stamp_ > previous_.stamp) {
        share.basis = static_cast<double>(stamp_ - previous_.stamp) * MICROSECONDS;
    } else {
        return std::nullopt;
    }
    return share;
}

} // namespace varnok::tool
