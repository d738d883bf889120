// SPDX-License-Identifier: MIT
// What the report tells of one hypervisor over the span read: its
// snapshots, gaps and counter resets, its pools and its partitions or
// guests, built from its snapshots in time order.
#ifndef VARNOK_REPORT_SPAN_H
#define VARNOK_REPORT_SPAN_H

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "figures.h"
#include "statistics.h"

namespace varnok::report {

// Gaps and resets listed one by one; more are counted.
inline constexpr size_t LISTED_EVENTS = 20;

struct Gap {
    long from = 0; // the snapshot before it
    long to = 0;   // the snapshot after it
    size_t failures = 0;
};

struct Reset {
    long at = 0; // the snapshot that found the counter gone back
    std::string system;
};

struct PoolSpan {
    int capacity = 0; // the most physical CPUs of the type seen
    Statistics used;
    Statistics mgmt;
};

struct SystemSpan {
    int cpus = 0; // online CPUs at its last interval
    Statistics busy;
    Statistics online_percent{PERCENT_RESOLUTION};
    std::map<std::string, Statistics> by_type;
    long first_seen = 0; // ends of its first and last intervals
    long last_seen = 0;
    // z/VM guests: settings at the last interval, entitlement and its use,
    // memory.
    std::optional<GuestFacts> guest;
    Statistics entitlement;
    Statistics entitlement_use{PERCENT_RESOLUTION};
    double mem_used_sum = 0; // KiB times intervals
    size_t mem_used_count = 0;
    uint64_t mem_used_max = 0;
};

struct Span {
    std::string host;
    std::string type; // the hypervisor type
    bool zvm = false;
    long first = 0; // stamps of the first and last snapshot
    long last = 0;
    long first_interval_end = 0;
    size_t snapshots = 0;
    size_t failures = 0;
    size_t stamps_back = 0; // snapshots left out: stamps not after the one before
    long step = 0;          // seconds of the steps, 0: the recorded intervals
    size_t gap_count = 0;
    std::vector<Gap> gaps;
    size_t reset_count = 0;
    std::vector<Reset> resets;
    std::map<std::string, PoolSpan> pools;
    std::map<std::string, SystemSpan> systems;
    // The steps kept for charts and JSON (see SpanSettings).
    long kept_step = 0;
    std::vector<Figures> kept;
};

struct SpanSettings {
    long step = 0; // seconds; 0: the figures are of the recorded intervals
    // Keep the steps: at --step, or (0) in steps chosen so that at most
    // max_kept are kept, for charts.
    bool keep_steps = false;
    size_t max_kept = 0;
};

// Called with each step (or interval, without a step) as it is complete.
using FiguresSink = std::function<void(const Span &, const Figures &)>;

class SpanBuilder {
  public:
    SpanBuilder(std::string host, std::string type, const SpanSettings &settings, FiguresSink sink);
    // False where the snapshot is left out: its stamp is not after the
    // last one's.
    bool snapshot(const tool::View &view);
    // reading: left holding the reading before, for its buffers.
    bool snapshot(LparReading &reading);
    void failure() { ++pending_failures_; }
    // Completes the last step.
    void finish();
    [[nodiscard]] const Span &span() const { return span_; }
    // The span, moved out; the builder is done.
    Span take_span() { return std::move(span_); }

  private:
    // Counts the snapshot in; false where its stamp is not after the last.
    bool begin(long stamp, bool zvm);
    [[nodiscard]] bool is_gap(long seconds) const;
    void take_interval(Interval &&interval);
    void take(const Figures &figures, bool ranked);
    void flush_step();
    void keep(const Figures &figures);

    Span span_;
    SpanSettings settings_;
    FiguresSink sink_;
    IntervalReader reader_;
    std::deque<long> recent_; // the last regular intervals' seconds
    size_t pending_failures_ = 0;
    std::optional<StepMerger> step_;
    std::optional<StepMerger> kept_step_; // building the step being kept
};

} // namespace varnok::report

#endif
