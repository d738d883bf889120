// SPDX-License-Identifier: MIT
#include "figures.h"

#include <algorithm>
#include <utility>

#include "unreadable.h"

namespace varnok::report {

namespace {

// The entitlements of the guests of a z/VM interval (figures.h).
void entitle_guests(Figures &figures) {
    // The sums over all guests must be complete before any share can be worked out, hence two
    // passes.
    double weights = 0;
    double dedicated_cpus = 0;
    bool readable = true;
    for (const auto &[name, system] : figures.systems) {
        // A guest with dedicated CPUs needs no readable weight, since its weight is never used. A
        // negative dedicated means that it is not known.
        const bool known =
            system.guest && system.guest->dedicated >= 0 &&
            (system.guest->dedicated == 1 || !tool::unreadable(system.guest->weight));
        if (!known) {
            readable = false;
        } else if (system.guest->dedicated == 1) {
            dedicated_cpus += system.cpus;
        } else {
            weights += static_cast<double>(system.guest->weight);
        }
    }
    const auto capacity = figures.capacity.find(ZVM_POOL);
    // One unknown guest stops the calculation for all: a sum of weights that lacked it would make
    // every other share too large.
    if (!readable || capacity == figures.capacity.end() || capacity->second <= 0) {
        return;
    }
    // Dedicated CPUs come off before sharing. With capacity 10, 2 dedicated CPUs and weights of
    // 100 and 300, 8 are shared and the guests get 2 and 6. The floor of 0 prevents negative
    // shares.
    const double shared = std::max(0.0, capacity->second - dedicated_cpus);
    for (auto &[name, system] : figures.systems) {
        if (system.guest->dedicated == 1) {
            system.entitlement = system.cpus;
        } else if (weights > 0) {
            system.entitlement = shared * static_cast<double>(system.guest->weight) / weights;
        }
    }
}

} // namespace

Figures interval_figures(Interval &&interval, bool gap) {
    Figures figures;
    figures.start = interval.start;
    figures.end = interval.end;
    figures.first = interval.start;
    figures.last = interval.end;
    figures.seconds = static_cast<double>(interval.end - interval.start);
    figures.gap = gap;
    figures.zvm = interval.zvm;
    figures.capacity = std::move(interval.capacity);
    figures.mgmt = std::move(interval.mgmt);
    for (const auto &[type, count] : figures.capacity) {
        // An incomplete type gets no entry in used, so its total is left unknown instead of too
        // low. Other types start at 0, which stands if nothing was busy.
        if (std::find(interval.incomplete.begin(), interval.incomplete.end(), type) ==
            interval.incomplete.end()) {
            figures.used[type] = 0;
        }
    }
    figures.systems = std::move(interval.systems);
    for (const auto &[name, system] : figures.systems) {
        for (const auto &[type, busy] : system.busy_by_type) {
            // find is used because operator[] would create the very entries that were left out for
            // incomplete types.
            const auto pool = figures.used.find(type);
            if (pool != figures.used.end()) {
                pool->second += busy;
            }
        }
    }
    // This has to come after capacity and systems have been moved into figures, which is where
    // entitle_guests reads them.
    if (interval.zvm) {
        entitle_guests(figures);
    }
    return figures;
}

// Takes one interval into the step. Its seconds go along with each value, so that intervals of
// different length can be weighed.
void StepMerger::add(const Figures &figures) {
    const double seconds = figures.seconds;
    seconds_ += seconds;
    // A last_ of 0 means that nothing has been added yet; min alone would then compare with a
    // first_ that no interval had set.
    first_ = last_ == 0 ? figures.first : std::min(first_, figures.first);
    last_ = std::max(last_, figures.last);
    gap_ = gap_ || figures.gap;
    zvm_ = figures.zvm;
    for (const auto &[type, count] : figures.capacity) {
        // Capacity is the highest seen, not a mean: 4 and then 6 give 6.
        capacity_[type] = std::max(capacity_[type], count);
    }
    for (const auto &[type, used] : figures.used) {
        used_[type].add(used, seconds);
    }
    for (const auto &[type, mgmt] : figures.mgmt) {
        mgmt_[type].add(mgmt, seconds);
    }
    for (const auto &[name, system] : figures.systems) {
        SystemSums &sums = systems_[name];
        // The latest add wins here, as it does for zvm_ and guest, so intervals should be added in
        // order of time.
        sums.cpus = system.cpus;
        // An interval without a busy figure adds neither value nor seconds, so it does not pull
        // the mean towards 0.
        if (system.busy) {
            sums.busy.add(*system.busy, seconds);
        }
        for (const auto &[type, busy] : system.busy_by_type) {
            sums.by_type[type].add(busy, seconds);
        }
        if (system.guest) {
            sums.guest = system.guest;
        }
        if (system.entitlement) {
            sums.entitlement.add(*system.entitlement, seconds);
        }
    }
}

// Changes nothing in the merger. start and end are the step's own limits, while first and last are
// those of the intervals added.
Figures StepMerger::result() const {
    Figures figures;
    figures.start = start_;
    figures.end = end_;
    figures.first = first_;
    figures.last = last_;
    figures.seconds = seconds_;
    figures.gap = gap_;
    figures.zvm = zvm_;
    figures.capacity = capacity_;
    for (const auto &[type, sum] : used_) {
        figures.used[type] = sum.mean();
    }
    for (const auto &[type, sum] : mgmt_) {
        figures.mgmt[type] = sum.mean();
    }
    for (const auto &[name, sums] : systems_) {
        // Creates the entry even for a system that never had a busy figure, so it still appears in
        // the result.
        SystemFigure &system = figures.systems[name];
        system.cpus = sums.cpus;
        // With no seconds there is nothing to average, and busy stays empty instead of becoming 0.
        if (sums.busy.seconds > 0) {
            system.busy = sums.busy.mean();
        }
        for (const auto &[type, sum] : sums.by_type) {
            system.busy_by_type[type] = sum.mean();
        }
        system.guest = sums.guest;
        if (sums.entitlement.seconds > 0) {
            system.entitlement = sums.entitlement.mean();
        }
    }
    return figures;
}

} // namespace varnok::report
