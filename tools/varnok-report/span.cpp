// SPDX-License-Identifier: MIT
#include "span.h"

#include <algorithm>
#include <array>
#include <utility>

#include "unreadable.h"

namespace varnok::report {

namespace {

// The median of this many regular intervals is the recording's interval.
inline constexpr size_t RECENT_INTERVALS = 15;
inline constexpr double PERCENT = 100.0;
// Steps for charts, each a multiple of the one before.
inline constexpr std::array<long, 12> CHART_STEPS = {60,    120,   600,   1800,   3600,   7200,
                                                     21600, 43200, 86400, 172800, 604800, 2419200};

// The step that holds the time up to stamp (a time on a step's border
// belongs to the step it ends).
long step_index(long stamp, long step) {
    // C++ division rounds toward zero, so stamps up to 0 take the second branch, which rounds
    // down. With a step of 60, stamp 120 gives 119 / 60 = 1, the step after 60 up to and including
    // 120; stamp 121 gives 2; stamp 0 gives -1, the step from -60 to 0.
    const long before = stamp - 1;
    return before >= 0 ? before / step : -((-before + step - 1) / step);
}

// Steps lie on multiples of their length, not on the first stamp seen. Comparing step_index(...) *
// step with an open step's start() therefore tells whether a stamp still belongs to it.
StepMerger new_step(long stamp, long step) {
    const long start = step_index(stamp, step) * step;
    return {start, start + step};
}

} // namespace

SpanBuilder::SpanBuilder(std::string host, std::string type, const SpanSettings &settings,
                         FiguresSink sink)
    : settings_(settings), sink_(std::move(sink)) {
    span_.host = std::move(host);
    span_.type = std::move(type);
    span_.step = settings.step;
    // Without a step of its own the span starts with the finest chart step, 60 seconds, and keep()
    // makes it coarser as needed.
    span_.kept_step = settings.step > 0 ? settings.step : CHART_STEPS.front();
}

// Failed snapshots since the last good one make a gap at once, whatever the length. Otherwise the
// interval is held against the median of the recent regular ones, and the very first has nothing
// to be compared with.
bool SpanBuilder::is_gap(long seconds) const {
    if (pending_failures_ > 0) {
        return true;
    }
    if (recent_.empty()) {
        return false;
    }
    // A copy, since nth_element reorders its range and recent_ must stay in order of arrival for
    // pop_front to drop the oldest. With an even count this takes the upper of the two middle
    // values.
    std::vector<long> sorted(recent_.begin(), recent_.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    // With a typical 60 seconds, 90 is still regular and 91 is a gap. The second condition matters
    // for very short intervals: at a typical 1 second, 2 seconds pass and 3 are a gap.
    const long typical = sorted[sorted.size() / 2];
    // Half an interval more: one snapshot missing, not the jitter of turns.
    return 2 * seconds > 3 * typical && seconds > typical + 1;
}

bool SpanBuilder::begin(long stamp, bool zvm) {
    // A snapshot turned away here never reaches reader_, so the next interval still starts at the
    // last one accepted. The count is tested first because last is 0 before any snapshot.
    if (span_.snapshots > 0 && stamp <= span_.last) {
        ++span_.stamps_back;
        return false;
    }
    if (span_.snapshots == 0) {
        span_.first = stamp;
        span_.zvm = zvm;
        // Failures before the first snapshot make no gap in the span.
        pending_failures_ = 0;
    }
    ++span_.snapshots;
    span_.last = stamp;
    return true;
}

bool SpanBuilder::snapshot(const tool::View &view) {
    if (!begin(view.stamp, view.guests())) {
        return false;
    }
    // The reader needs two snapshots for an interval, so the first one accepted yields nothing
    // here but still counts as taken.
    std::optional<Interval> interval = reader_.next(view);
    if (interval) {
        take_interval(std::move(*interval));
    }
    return true;
}

bool SpanBuilder::snapshot(LparReading &reading) {
    if (!begin(reading.stamp, false)) {
        return false;
    }
    std::optional<Interval> interval = reader_.next(reading);
    if (interval) {
        take_interval(std::move(*interval));
    }
    return true;
}

// Books one interval: first its gap, failures and resets, then its figures, either straight into
// the statistics or through the open step. is_gap() must run before pending_failures_ is cleared,
// and whatever is needed of the interval must be read before it is moved into interval_figures().
void SpanBuilder::take_interval(Interval &&interval) {
    const long seconds = interval.end - interval.start;
    const bool gap = is_gap(seconds);
    if (gap) {
        if (span_.gaps.size() < LISTED_EVENTS) {
            span_.gaps.push_back({interval.start, interval.end, pending_failures_});
        }
        ++span_.gap_count;
    } else {
        // Only regular intervals enter the window, so a long gap does not stretch the median that
        // later intervals are judged by.
        recent_.push_back(seconds);
        if (recent_.size() > RECENT_INTERVALS) {
            recent_.pop_front();
        }
    }
    span_.failures += pending_failures_;
    pending_failures_ = 0;
    for (const std::string &system : interval.resets) {
        if (span_.resets.size() < LISTED_EVENTS) {
            span_.resets.push_back({interval.end, system});
        }
        ++span_.reset_count;
    }
    // Zero stands for not yet set, here as in first_seen below.
    if (span_.first_interval_end == 0) {
        span_.first_interval_end = interval.end;
    }
    const long end = interval.end;
    const Figures figures = interval_figures(std::move(interval), gap);
    // Both in the order of names: each found from the one before.
    auto hint = span_.systems.begin();
    for (const auto &[name, system] : figures.systems) {
        hint = span_.systems.try_emplace(hint, name);
        SystemSpan &seen = hint->second;
        ++hint;
        seen.first_seen = seen.first_seen == 0 ? end : seen.first_seen;
        seen.last_seen = end;
    }
    // Without a step each interval is a step of its own; over a gap it counts in the average but
    // not in the percentiles or the maximum.
    if (settings_.step == 0) {
        take(figures, !gap);
        keep(figures);
        return;
    }
    // An interval belongs wholly to the step its end falls in. With a step of 300, the step from 0
    // takes ends up to 300, and an end at 301 completes it and opens the one from 300.
    if (step_ && step_index(end, settings_.step) * settings_.step != step_->start()) {
        flush_step();
    }
    if (!step_) {
        step_ = new_step(end, settings_.step);
    }
    if (gap) {
        // Its time counts in the average alone; the step says it has a gap.
        take(figures, false);
        // The marker carries no seconds because take() has just counted them; otherwise the same
        // time would enter the average again when the step is flushed.
        Figures marker = figures;
        marker.seconds = 0;
        step_->add(marker);
    } else {
        step_->add(figures);
    }
}

// Needs an open step. The result is read before the step is dropped, so the caller can open the
// next one straight away.
void SpanBuilder::flush_step() {
    const Figures figures = step_->result();
    step_.reset();
    // A step without any regular time adds nothing to the statistics, but still goes to the sink
    // and the kept steps.
    if (figures.seconds > 0) {
        take(figures, true);
    }
    if (sink_) {
        sink_(span_, figures);
    }
    if (settings_.keep_steps) {
        span_.kept.push_back(figures);
    }
}

// Must come before take_span(), or the step still open is missing from the span. A second call
// finds nothing open and does nothing.
void SpanBuilder::finish() {
    if (step_) {
        flush_step();
    }
    if (kept_step_) {
        span_.kept.push_back(kept_step_->result());
        kept_step_.reset();
    }
}

// The figures of a step (or interval) into the span's statistics.
void SpanBuilder::take(const Figures &figures, bool ranked) {
    const double seconds = figures.seconds;
    // With a step set, flush_step() calls the sink instead. Here it is called before this interval
    // enters the statistics of span_; there it is called after.
    if (settings_.step == 0 && sink_) {
        sink_(span_, figures);
    }
    for (const auto &[type, capacity] : figures.capacity) {
        PoolSpan &pool = span_.pools[type];
        pool.capacity = std::max(pool.capacity, capacity);
        // A type without a usage figure is passed over rather than counted as zero, so the average
        // covers only the time that was measured.
        const auto used = figures.used.find(type);
        if (used != figures.used.end()) {
            pool.used.add(used->second, seconds, figures.last, ranked);
        }
        const auto mgmt = figures.mgmt.find(type);
        if (mgmt != figures.mgmt.end()) {
            pool.mgmt.add(mgmt->second, seconds, figures.last, ranked);
        }
    }
    auto hint = span_.systems.begin();
    for (const auto &[name, figure] : figures.systems) {
        hint = span_.systems.try_emplace(hint, name);
        SystemSpan &system = hint->second;
        ++hint;
        system.cpus = figure.cpus;
        if (figure.busy) {
            system.busy.add(*figure.busy, seconds, figures.last, ranked);
            if (figure.cpus > 0) {
                // 1.5 CPUs busy of 4 online give 37.5.
                system.online_percent.add(*figure.busy / figure.cpus * PERCENT, seconds,
                                          figures.last, ranked);
            }
        }
        auto type_hint = system.by_type.begin();
        for (const auto &[type, busy] : figure.busy_by_type) {
            type_hint = system.by_type.try_emplace(type_hint, type);
            type_hint->second.add(busy, seconds, figures.last, ranked);
            ++type_hint;
        }
        if (figure.guest) {
            system.guest = figure.guest;
            // Each readable value weighs the same, whatever the seconds. An unreadable one is all
            // ones and would otherwise swamp both the sum and the maximum.
            if (!tool::unreadable(figure.guest->mem_used_kib)) {
                system.mem_used_sum += static_cast<double>(figure.guest->mem_used_kib);
                ++system.mem_used_count;
                system.mem_used_max = std::max(system.mem_used_max, figure.guest->mem_used_kib);
            }
        }
        if (figure.entitlement) {
            system.entitlement.add(*figure.entitlement, seconds, figures.last, ranked);
            // May pass 100: a guest entitled to 0.5 CPUs that uses 0.75 gives 150. Zero
            // entitlement is left out to avoid the division.
            if (figure.busy && *figure.entitlement > 0) {
                system.entitlement_use.add(*figure.busy / *figure.entitlement * PERCENT, seconds,
                                           figures.last, ranked);
            }
        }
    }
}

// Intervals into the steps kept for charts, each step twice as coarse (or
// more) once there are too many.
void SpanBuilder::keep(const Figures &figures) {
    // Reached only without a step; with one, flush_step() fills kept itself. Intervals over a gap
    // do not enter the chart steps.
    if (!settings_.keep_steps || figures.gap) {
        return;
    }
    const long step = span_.kept_step;
    if (kept_step_ && step_index(figures.end, step) * step != kept_step_->start()) {
        span_.kept.push_back(kept_step_->result());
        kept_step_.reset();
    }
    if (!kept_step_) {
        kept_step_ = new_step(figures.end, step);
    }
    kept_step_->add(figures);
    if (span_.kept.size() < settings_.max_kept) {
        return;
    }
    // The first chart step longer than the present one: 60 gives 120, while the last in the list
    // gives none and leaves the steps as they are.
    const auto next = std::upper_bound(CHART_STEPS.begin(), CHART_STEPS.end(), step);
    if (next == CHART_STEPS.end()) {
        return;
    }
    // The open step joins the others; the last coarser step stays open.
    span_.kept.push_back(kept_step_->result());
    kept_step_.reset();
    span_.kept_step = *next;
    std::vector<Figures> coarser;
    // Regroups the kept steps by their end, under the same rule as intervals. Going from 60 to
    // 120, ends at 60 and 120 fall in one step, and an end at 180 opens the next.
    for (const Figures &kept : span_.kept) {
        if (kept_step_ && step_index(kept.end, *next) * *next != kept_step_->start()) {
            coarser.push_back(kept_step_->result());
            kept_step_.reset();
        }
        if (!kept_step_) {
            kept_step_ = new_step(kept.end, *next);
        }
        kept_step_->add(kept);
    }
    // The last group is not in here but still in kept_step_, so the next interval can go on
    // filling it.
    span_.kept = std::move(coarser);
}

} // namespace varnok::report
