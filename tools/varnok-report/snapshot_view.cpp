// SPDX-License-Identifier: MIT
#include "snapshot_view.h"

#include <algorithm>

#include "levels.h"
#include "unreadable.h"

namespace varnok::report {

namespace {

inline constexpr double PERCENT = 100.0;

bool went_back(uint64_t now, uint64_t before) {
    return !tool::unreadable(now) && !tool::unreadable(before) && now < before;
}

bool cpu_went_back(const tool::Samples &previous, const std::string &directory,
                   const cpu_record &cpu) {
    const auto found = previous.cpus.find(directory);
    if (found == previous.cpus.end()) {
        return false;
    }
    const tool::CpuCounters &before = found->second;
    return went_back(cpu.cputime, before.cputime) || went_back(cpu.mgmtime, before.mgmtime) ||
           went_back(cpu.onlinetime, before.onlinetime);
}

void note_incomplete(Interval &interval, const std::string &type) {
    if (std::find(interval.incomplete.begin(), interval.incomplete.end(), type) ==
        interval.incomplete.end()) {
        interval.incomplete.push_back(type);
    }
}

// The physical CPUs: the pools' capacity and management time.
void read_pools(const system_record &root, const tool::ShareRule &rule, Interval &interval) {
    for (int32_t i = 0; i < root.cpu_count; ++i) {
        const cpu_record &cpu = root.cpus[i];
        ++interval.capacity[cpu.type];
        const tool::Shares shares = rule.cpu(tool::cpu_directory("", cpu.name), cpu);
        if (shares.mgmt) {
            interval.mgmt[cpu.type] += *shares.mgmt / PERCENT;
        }
    }
}

SystemUse read_partition(const system_record &system, const std::string &path,
                         const tool::ShareRule &rule, const tool::Samples &previous,
                         Interval &interval) {
    SystemUse use;
    use.cpus = std::max(system.cpu_count, 0);
    double busy = 0;
    bool complete = true;
    std::vector<std::string> unknown;
    bool reset = false;
    for (int32_t i = 0; i < system.cpu_count; ++i) {
        const cpu_record &cpu = system.cpus[i];
        const std::string directory = tool::cpu_directory(path, cpu.name);
        const tool::Shares shares = rule.cpu(directory, cpu);
        reset = reset || cpu_went_back(previous, directory, cpu);
        if (!shares.busy) {
            complete = false;
            unknown.emplace_back(cpu.type);
            continue;
        }
        use.busy_by_type[cpu.type] += *shares.busy / PERCENT;
        busy += *shares.busy / PERCENT;
    }
    for (const std::string &type : unknown) {
        use.busy_by_type.erase(type);
        note_incomplete(interval, type);
    }
    if (system.cpu_count < 0) {
        complete = false;
    }
    use.busy = complete ? std::optional<double>(busy) : std::nullopt;
    if (reset) {
        interval.resets.push_back(path);
    }
    return use;
}

void read_lpar(const system_record &root, const tool::ShareRule &rule,
               const tool::Samples &previous, Interval &interval) {
    read_pools(root, rule, interval);
    for (int32_t i = 0; i < root.system_count; ++i) {
        const system_record &system = root.systems[i];
        const std::string path = tool::system_path("", system.name);
        interval.systems[path] = read_partition(system, path, rule, previous, interval);
    }
}

void read_zvm(const zvm_record &root, const tool::ShareRule &rule, const tool::Samples &previous,
              Interval &interval) {
    interval.zvm = true;
    interval.capacity[ZVM_POOL] = std::max(root.cpu_count, 0);
    for (int32_t i = 0; i < root.guest_count; ++i) {
        const zvm_guest_record &guest = root.guests[i];
        SystemUse use;
        use.cpus = std::max(guest.cpu_count, 0);
        const tool::GuestShares shares = rule.guest(guest);
        if (shares.busy) {
            use.busy = *shares.busy / PERCENT;
            use.busy_by_type[ZVM_POOL] = *use.busy;
        } else {
            note_incomplete(interval, ZVM_POOL);
        }
        use.guest = GuestFacts{guest.weight_cur, guest.capped, guest.dedicated, guest.mem_used_kib,
                               guest.mem_max_kib};
        const auto before = previous.guests.find(guest.name);
        if (before != previous.guests.end() &&
            (went_back(guest.cputime_us, before->second.cputime) ||
             went_back(guest.onlinetime_us, before->second.onlinetime))) {
            interval.resets.emplace_back(guest.name);
        }
        interval.systems[guest.name] = std::move(use);
    }
}

} // namespace

std::string hypervisor_type(const tool::RecordedSnapshot &snapshot) {
    return snapshot.tree ? snapshot.tree->name : snapshot.guests->type;
}

std::optional<Interval> IntervalReader::next(const tool::RecordedSnapshot &snapshot) {
    tool::Samples samples = snapshot.tree ? tool::collect_samples(*snapshot.tree)
                                          : tool::collect_samples(*snapshot.guests);
    std::optional<Interval> interval;
    if (previous_) {
        interval.emplace();
        interval->start = previous_->stamp;
        interval->end = samples.stamp;
        const tool::ShareRule rule(&*previous_, samples.stamp);
        if (snapshot.tree) {
            read_lpar(*snapshot.tree, rule, *previous_, *interval);
        } else {
            read_zvm(*snapshot.guests, rule, *previous_, *interval);
        }
    }
    previous_ = std::move(samples);
    return interval;
}

} // namespace varnok::report
