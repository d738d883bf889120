// SPDX-License-Identifier: MIT
#include "snapshot_view.h"

#include <algorithm>
#include <utility>

#include "unreadable.h"

namespace varnok::report {

namespace {

using Field = tool::FieldId;

// Turns consecutive snapshots into intervals: IntervalReader keeps the snapshot before, and each
// new one is compared with it to give busy CPUs, capacity and counter resets. LPAR data arrives as
// an LparReading, or as a view that reading_of() converts to one; z/VM views take a path of their
// own through collected samples. The first snapshot on either path yields no interval, only the
// base for the next. Shares come from tool::ShareRule in percent and are divided by PERCENT to
// count CPUs, so 75 percent adds 0.75.
inline constexpr double PERCENT = 100.0;

// A value that could not be read proves nothing, so both must be readable. From 900 to 500 is a
// reset; equal values are not.
bool went_back(uint64_t now, uint64_t before) {
    return !tool::unreadable(now) && !tool::unreadable(before) && now < before;
}

// Takes the earlier counters first, the other way round from went_back(). One counter that fell is
// enough.
bool counters_went_back(const tool::CpuCounters &before, const tool::CpuCounters &now) {
    return went_back(now.cputime, before.cputime) || went_back(now.mgmtime, before.mgmtime) ||
           went_back(now.onlinetime, before.onlinetime);
}

void note_incomplete(Interval &interval, const std::string &type) {
    // Several partitions can lack the same type, but it is listed once per interval.
    if (std::find(interval.incomplete.begin(), interval.incomplete.end(), type) ==
        interval.incomplete.end()) {
        interval.incomplete.push_back(type);
    }
}

// The entry of before named as now's at index is mostly at the same index.
template <typename Entry>
const Entry *paired(const std::vector<Entry> &before, size_t index, const std::string &name) {
    // Trying the same index first spares a search while the order is unchanged. Otherwise the
    // first entry of that name is taken, and null means the name is new.
    if (index < before.size() && before[index].name == name) {
        return &before[index];
    }
    const auto found = std::find_if(before.begin(), before.end(),
                                    [&](const Entry &entry) { return entry.name == name; });
    return found == before.end() ? nullptr : &*found;
}

// The shares of a CPU by the one rule: none for a CPU that is new.
tool::Shares cpu_shares(const tool::ShareRule &rule, const CpuReading *before,
                        const CpuReading &now) {
    return before == nullptr ? tool::Shares{} : rule.cpu_between(before->counters, now.counters);
}

// Busy CPUs by type, summed as a partition's few types come: the type of
// each CPU, mostly the one before's.
struct TypeSum {
    // Points at the type string of a reading, so a sum must not outlive that reading.
    const std::string *type;
    double busy = 0;
    bool complete = true; // every CPU of the type had a share
    bool any = false;     // one had
};

TypeSum &sum_of(std::vector<TypeSum> &sums, const std::string &type) {
    // A linear search does for the few types. The returned reference holds only until the next
    // call, which may grow the vector.
    for (TypeSum &sum : sums) {
        if (*sum.type == type) {
            return sum;
        }
    }
    return sums.emplace_back(TypeSum{&type});
}

void read_pools(const LparReading &now, const LparReading &before, const tool::ShareRule &rule,
                Interval &interval) {
    std::vector<TypeSum> mgmt;
    // Runs parallel to mgmt: the same index stands for the same type in both.
    std::vector<std::pair<const std::string *, int>> capacity;
    for (size_t i = 0; i < now.physical.size(); ++i) {
        const CpuReading &cpu = now.physical[i];
        TypeSum &sum = sum_of(mgmt, cpu.type);
        const tool::Shares shares = cpu_shares(rule, paired(before.physical, i, cpu.name), cpu);
        if (shares.mgmt) {
            sum.busy += *shares.mgmt / PERCENT;
            sum.any = true;
        }
        // The counts of the types, in the order of mgmt's.
        const size_t index = static_cast<size_t>(&sum - mgmt.data());
        // sum_of() adds at most one type, at the end, so the index is either known here or exactly
        // one past the last.
        if (index == capacity.size()) {
            capacity.emplace_back(&cpu.type, 0);
        }
        ++capacity[index].second;
    }
    for (size_t i = 0; i < mgmt.size(); ++i) {
        // Capacity counts each physical CPU, with or without a share. Management time is left out
        // for a type where no CPU had a share; where only some had one, it is the sum of those.
        interval.capacity.emplace(*capacity[i].first, capacity[i].second);
        if (mgmt[i].any) {
            interval.mgmt.emplace(*mgmt[i].type, mgmt[i].busy);
        }
    }
}

SystemUse read_partition(const PartitionReading &now, const PartitionReading *before,
                         const tool::ShareRule &rule, Interval &interval) {
    SystemUse use;
    // A negative count means no usable number: it becomes 0 CPUs here, and complete below starts
    // out false.
    use.cpus = std::max(now.cpu_count, 0);
    double busy = 0;
    bool complete = now.cpu_count >= 0;
    bool reset = false;
    std::vector<TypeSum> sums;
    for (size_t i = 0; i < now.cpus.size(); ++i) {
        const CpuReading &cpu = now.cpus[i];
        const CpuReading *earlier = before == nullptr ? nullptr : paired(before->cpus, i, cpu.name);
        // Compared before the shares are looked at, so a reset is noticed even where the CPU
        // yields no busy share.
        reset =
            reset || (earlier != nullptr && counters_went_back(earlier->counters, cpu.counters));
        const tool::Shares shares = cpu_shares(rule, earlier, cpu);
        TypeSum &sum = sum_of(sums, cpu.type);
        if (!shares.busy) {
            // One CPU without a share spoils both the partition's total and the sum of its type,
            // since a partial sum would read as low use. Other types keep theirs: with one type at
            // 0.75 + 0.5 and another missing a share, the first still reports 1.25.
            complete = false;
            sum.complete = false;
            continue;
        }
        sum.busy += *shares.busy / PERCENT;
        busy += *shares.busy / PERCENT;
    }
    for (const TypeSum &sum : sums) {
        if (sum.complete) {
            use.busy_by_type[*sum.type] = sum.busy;
        } else {
            note_incomplete(interval, *sum.type);
        }
    }
    // A partition without CPUs whose count is 0 is complete and has 0 busy CPUs, which differs
    // from unknown.
    use.busy = complete ? std::optional<double>(busy) : std::nullopt;
    if (reset) {
        interval.resets.push_back(now.name);
    }
    return use;
}

void read_zvm(const tool::View &view, const tool::ShareRule &rule, const tool::Samples &previous,
              Interval &interval) {
    interval.zvm = true;
    const tool::Node &top = view.top();
    // z/VM has a single pool here, its capacity the hypervisor's own CPU count, with a negative
    // one taken as 0.
    interval.capacity[ZVM_POOL] = std::max(top[Field::cpus].count(), 0);
    for (const int index : top.systems) {
        const tool::Node &guest = view.node(index);
        SystemUse use;
        use.cpus = std::max(guest[Field::cpus].count(), 0);
        const tool::GuestShares shares = rule.guest(guest);
        if (shares.busy) {
            use.busy = *shares.busy / PERCENT;
            use.busy_by_type[ZVM_POOL] = *use.busy;
        } else {
            note_incomplete(interval, ZVM_POOL);
        }
        use.guest = GuestFacts{guest[Field::weight].counter(), guest[Field::capped].count(),
                               guest[Field::dedicated].count(), guest[Field::memused].counter(),
                               guest[Field::memmax].counter()};
        // Guests are matched by name in the samples before; one that is new cannot have been
        // reset.
        const auto before = previous.guests.find(guest.name);
        if (before != previous.guests.end() &&
            (went_back(guest[Field::cputime].counter(), before->second.cputime) ||
             went_back(guest[Field::onlinetime].counter(), before->second.onlinetime))) {
            interval.resets.push_back(guest.name);
        }
        interval.systems[guest.name] = std::move(use);
    }
}

std::vector<CpuReading> cpus_of(const tool::View &view, const tool::Node &level) {
    std::vector<CpuReading> cpus;
    // level.cpus holds indexes into the view, which view.node() resolves.
    cpus.reserve(level.cpus.size());
    for (const int index : level.cpus) {
        const tool::Node &cpu = view.node(index);
        cpus.push_back({cpu.name,
                        cpu.text,
                        {cpu[Field::mgmtime].counter(), cpu[Field::cputime].counter(),
                         cpu[Field::onlinetime].counter()}});
    }
    return cpus;
}

// What the report reads of an LPAR hypervisor's view: the partitions are
// the systems below the hypervisor; systems below them have no CPUs of its
// pools.
LparReading reading_of(const tool::View &view) {
    LparReading reading;
    const tool::Node &top = view.top();
    reading.stamp = view.stamp;
    reading.type = top.name;
    reading.physical = cpus_of(view, top);
    for (const int index : top.systems) {
        const tool::Node &system = view.node(index);
        // The path serves as the partition's name, and paired() matches partitions between
        // snapshots by it.
        reading.partitions.push_back(
            {system.path, system[Field::cpus].count(), cpus_of(view, system)});
    }
    return reading;
}

} // namespace

std::optional<Interval> IntervalReader::next(LparReading &reading) {
    std::optional<Interval> interval;
    if (previous_lpar_) {
        // A reference into the stored reading, so it must not be used after the swap below.
        const LparReading &before = *previous_lpar_;
        interval.emplace();
        interval->start = before.stamp;
        interval->end = reading.stamp;
        // Only the stamp is filled in: cpu_shares() hands the counters of both readings to the
        // rule itself.
        tool::Samples earlier;
        earlier.stamp = before.stamp;
        const tool::ShareRule rule(&earlier, reading.stamp);
        read_pools(reading, before, rule, *interval);
        interval->systems.reserve(reading.partitions.size());
        for (size_t i = 0; i < reading.partitions.size(); ++i) {
            const PartitionReading &partition = reading.partitions[i];
            interval->systems[partition.name] = read_partition(
                partition, paired(before.partitions, i, partition.name), rule, *interval);
        }
    }
    // For the first reading an empty one is stored, so that the swap has something to hand back.
    if (!previous_lpar_) {
        previous_lpar_.emplace();
    }
    // The reading before goes back to the caller for its buffers.
    std::swap(*previous_lpar_, reading);
    return interval;
}

std::optional<Interval> IntervalReader::next(const tool::View &view) {
    if (!view.guests()) {
        LparReading reading = reading_of(view);
        // The reading is local, so the buffers swapped into it are simply dropped.
        return next(reading);
    }
    tool::Samples samples = tool::collect_samples(view);
    std::optional<Interval> interval;
    if (previous_guests_) {
        interval.emplace();
        interval->start = previous_guests_->stamp;
        interval->end = samples.stamp;
        const tool::ShareRule rule(&*previous_guests_, samples.stamp);
        read_zvm(view, rule, *previous_guests_, *interval);
    }
    // Replaced only at the end, because the rule above was given a pointer to the samples before.
    previous_guests_ = std::move(samples);
    return interval;
}

} // namespace varnok::report
