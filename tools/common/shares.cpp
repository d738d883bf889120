// SPDX-License-Identifier: MIT
#include "shares.h"

#include "checked_time.h"
#include "unreadable.h"
#include "view.h"

namespace varnok::tool {

namespace {

// Turns the seconds between two snapshots into the unit of the CPU time counters.
inline constexpr double MICROSECONDS = 1e6;
inline constexpr double PERCENT = 100.0;

// A missing value leaves the sum alone, and a sum without any value stays missing rather than 0:
// nothing and 30 make 30.
void add(std::optional<double> &sum, const std::optional<double> &value) {
    if (value) {
        sum = sum.value_or(0) + *value;
    }
}

CpuCounters cpu_counters(const Node &cpu) {
    return {cpu[FieldId::mgmtime].counter(), cpu[FieldId::cputime].counter(),
            cpu[FieldId::onlinetime].counter()};
}

GuestCounters guest_counters(const Node &guest) {
    return {guest[FieldId::cputime].counter(),        guest[FieldId::onlinetime].counter(),
            guest[FieldId::sampleusing].counter(),    guest[FieldId::samplecpudelay].counter(),
            guest[FieldId::samplememdelay].counter(), guest[FieldId::sampleidle].counter(),
            guest[FieldId::sampleother].counter(),    guest[FieldId::samples].counter()};
}

} // namespace

// The keys must be the ones ShareRule looks up later: the directory for a CPU, the name for a
// guest. Nodes of other kinds are levels, whose shares are summed from their CPUs.
Samples collect_samples(const View &view) {
    Samples samples;
    samples.stamp = view.stamp;
    for (const Node &node : view.nodes) {
        if (node.kind == NodeKind::cpu) {
            samples.cpus[node.directory] = cpu_counters(node);
        } else if (node.kind == NodeKind::guest) {
            samples.guests[node.name] = guest_counters(node);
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
    // The order test also guards the unsigned subtraction, which would wrap to a huge growth for a
    // counter that went back. An unchanged counter is a growth of 0, not nothing.
    if (unreadable(now) || unreadable(before) || now < before) {
        return std::nullopt;
    }
    return static_cast<double>(now - before);
}

std::optional<double> share_of(std::optional<double> used, std::optional<double> basis) {
    // 30 against 120 gives 25, and equal values give 100. A basis of 0 is refused before the
    // division.
    if (!used || !basis || *basis <= 0 || *used > *basis) {
        return std::nullopt;
    }
    return *used / *basis * PERCENT;
}

long ShareRule::seconds() const {
    const std::optional<long> between =
        previous_ != nullptr ? seconds_between(stamp_, previous_->stamp) : std::nullopt;
    // 0 stands for no earlier snapshot, for a time that cannot be told and for one that did not
    // advance; cpu_between() takes it as no basis.
    return between && *between > 0 ? *between : 0;
}

Shares ShareRule::node(const View &view, const Node &node) const {
    if (node.kind == NodeKind::cpu) {
        return cpu(node.directory, cpu_counters(node));
    }
    if (node.kind == NodeKind::guest) {
        // Only the busy share is known for a guest, so mgmt stays empty.
        return {guest(node).busy, std::nullopt};
    }
    Shares sum;
    for (const int index : node.cpus) {
        const Node &cpu_node = view.node(index);
        sum += cpu(cpu_node.directory, cpu_counters(cpu_node));
    }
    return sum;
}

Shares ShareRule::cpu(const std::string &directory, const CpuCounters &cpu) const {
    if (previous_ == nullptr) {
        // Growth from 0 is the counter itself, with the check for unreadable values kept.
        const std::optional<double> online = growth(cpu.onlinetime, 0);
        return {share_of(growth(cpu.cputime, 0), online), share_of(growth(cpu.mgmtime, 0), online)};
    }
    const auto found = previous_->cpus.find(directory);
    if (found == previous_->cpus.end()) {
        // A CPU missing from the earlier snapshot has no start value, and counting from 0 would
        // put its whole past into this interval.
        return {};
    }
    return cpu_between(found->second, cpu);
}

Shares ShareRule::cpu_between(const CpuCounters &before, const CpuCounters &cpu) const {
    std::optional<double> basis = growth(cpu.onlinetime, before.onlinetime);
    // Without an advance of onlinetime the wall time serves: a growth of 2,000,000 in cputime over
    // 4 seconds is measured against 4,000,000 and gives 50.
    if (!basis || *basis <= 0) {
        basis = seconds() > 0 ? std::optional<double>(static_cast<double>(seconds()) * MICROSECONDS)
                              : std::nullopt;
    }
    return {share_of(growth(cpu.cputime, before.cputime), basis),
            share_of(growth(cpu.mgmtime, before.mgmtime), basis)};
}

GuestShares ShareRule::guest(const Node &guest) const {
    return this->guest(guest.name, guest_counters(guest), guest[FieldId::cpus].count());
}

GuestShares ShareRule::guest(const std::string &name, const GuestCounters &now,
                             int32_t vcpus) const {
    // All zeros, so that without an earlier snapshot each growth below is the counter since the
    // guest logged on.
    GuestCounters before{};
    if (previous_ != nullptr) {
        const auto found = previous_->guests.find(name);
        if (found == previous_->guests.end()) {
            return {};
        }
        before = found->second;
    }
    std::optional<double> online = growth(now.onlinetime, before.onlinetime);
    std::optional<double> busy;
    if (online && vcpus > 0) {
        // Checked against every vCPU busy all the time, shown in percent
        // of one CPU.
        const double all = vcpus;
        // With 2 vCPUs, 10 seconds online and 15 seconds of CPU time this is 15 of 20, so 75, and
        // the next line makes it 150 percent of one CPU.
        busy = share_of(growth(now.cputime, before.cputime), *online * all);
        busy = busy ? std::optional<double>(*busy * all) : std::nullopt;
    }
    const std::optional<double> total = growth(now.total, before.total);
    // The sample shares do not depend on online time or vCPUs, so they can be there when busy is
    // not. The order is that of the fields of GuestShares.
    return {busy,
            share_of(growth(now.using_samples, before.using_samples), total),
            share_of(growth(now.cpu_delay, before.cpu_delay), total),
            share_of(growth(now.mem_delay, before.mem_delay), total),
            share_of(growth(now.idle, before.idle), total),
            share_of(growth(now.other, before.other), total)};
}

} // namespace varnok::tool
