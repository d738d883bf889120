// SPDX-License-Identifier: MIT
// The figures of an interval between two snapshots, or of a step made of
// the intervals that end in it: the pools' capacity, used CPUs and
// management time by type, and each partition's or guest's busy CPUs. A
// step's figure is the average of its intervals' over the time each one
// covers, which is the growth of the counters over the whole step.
#ifndef VARNOK_REPORT_FIGURES_H
#define VARNOK_REPORT_FIGURES_H

#include <map>
#include <optional>
#include <string>

#include "snapshot_view.h"

namespace varnok::report {

// A z/VM guest's entitlement (SystemUse::entitlement) is its weight's part
// of the CPUs that no guest has dedicated, or its virtual CPUs where they
// are dedicated; nothing where the weights cannot be read.
using SystemFigure = SystemUse;

struct Figures {
    long start = 0;
    long end = 0;
    // The time its intervals cover: an interval's own, a step's from the
    // start of its first interval (before the step's start where that
    // interval is long) to the end of its last (before the step's end where
    // the recording stops in it).
    long first = 0;
    long last = 0;
    double seconds = 0;
    // A gap lies in it: snapshots failed or are missing.
    bool gap = false;
    bool zvm = false;
    std::map<std::string, int> capacity;
    std::map<std::string, double> used; // types whose every CPU has a share
    std::map<std::string, double> mgmt;
    NameMap<SystemFigure> systems;
};

// The figures of an interval; gap says whether it spans a gap.
Figures interval_figures(Interval &&interval, bool gap);

// Adds up the figures of the intervals or steps of one step. Figures of
// different lengths count by their seconds; a series that some of them
// lack is the average of those that have it.
class StepMerger {
  public:
    StepMerger(long start, long end) : start_(start), end_(end) {}
    void add(const Figures &figures);
    [[nodiscard]] bool empty() const { return seconds_ <= 0; }
    [[nodiscard]] long start() const { return start_; }
    // The step's figures.
    [[nodiscard]] Figures result() const;

  private:
    struct Sum {
        double value = 0;
        double seconds = 0;
        void add(double v, double s) {
            value += v * s;
            seconds += s;
        }
        [[nodiscard]] double mean() const { return seconds > 0 ? value / seconds : 0; }
    };
    struct SystemSums {
        int cpus = 0;
        Sum busy;
        std::map<std::string, Sum> by_type;
        std::optional<GuestFacts> guest;
        Sum entitlement;
    };
    long start_;
    long end_;
    long first_ = 0;
    long last_ = 0;
    double seconds_ = 0;
    bool gap_ = false;
    bool zvm_ = false;
    std::map<std::string, int> capacity_;
    std::map<std::string, Sum> used_;
    std::map<std::string, Sum> mgmt_;
    std::map<std::string, SystemSums> systems_;
};

} // namespace varnok::report

#endif
