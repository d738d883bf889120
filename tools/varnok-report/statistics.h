// SPDX-License-Identifier: MIT
// The figures of one series over a span: the average over time, the
// percentiles and the maximum with its time. Memory does not grow with the
// span: the percentiles come from the values rounded to a resolution, each
// weighted by the seconds it held, so that a percentile is within half the
// resolution of the exact one.
#ifndef VARNOK_REPORT_STATISTICS_H
#define VARNOK_REPORT_STATISTICS_H

#include <cstdint>
#include <optional>
#include <vector>

namespace varnok::report {

// Used CPUs are kept to 0.001 CPU, shares of CPUs in percent to 0.01.
inline constexpr double CPU_RESOLUTION = 0.001;
inline constexpr double PERCENT_RESOLUTION = 0.01;

struct Peak {
    double value = 0;
    long at = 0; // the end of the interval or step that had it
};

class Statistics {
  public:
    explicit Statistics(double resolution = CPU_RESOLUTION)
        : resolution_(resolution), per_step_(1 / resolution) {}

    // A value held for seconds up to the time at. ranked: whether it counts
    // in the percentiles and the maximum as well as in the average (not an
    // interval over a gap, whose value is only its average).
    void add(double value, double seconds, long at, bool ranked);

    [[nodiscard]] bool empty() const { return seconds_ <= 0; }
    [[nodiscard]] std::optional<double> average() const;
    // The smallest value that fraction (0 to 1) of the ranked time stays at
    // or below (nearest rank, over time); nothing before a ranked value.
    // Within half the resolution of the exact one, and never above the
    // maximum.
    [[nodiscard]] std::optional<double> percentile(double fraction) const;
    [[nodiscard]] std::optional<Peak> maximum() const { return peak_; }

  private:
    double resolution_;
    double per_step_;    // 1 / resolution_
    double sum_ = 0;     // value times seconds
    double seconds_ = 0; // of every value
    double ranked_seconds_ = 0;
    std::vector<double> seconds_at_; // ranked seconds by rounded value
    std::optional<Peak> peak_;
};

} // namespace varnok::report

#endif
