// SPDX-License-Identifier: MIT
// The summary after Google Benchmark's own report: the paired figures, the
// system calls, the heap and the mount table reads of every tree, in
// Markdown tables.
#ifndef VARNOK_BENCH_SUMMARY_H
#define VARNOK_BENCH_SUMMARY_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// The console report, with each benchmark's time kept: its processor time,
// user and system, which other load on the machine disturbs less than the
// wall clock (the readers never wait: the trees are in memory). In colour
// only on a terminal, as Google Benchmark's own report would be.
class Capture : public benchmark::ConsoleReporter {
  public:
    Capture();
    void ReportRuns(const std::vector<Run> &reports) override;

    // The median of the repetitions in nanoseconds, or NAN when the
    // benchmark did not run.
    [[nodiscard]] double nanoseconds(const std::string &name) const;

  private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

// Measures and prints the summary for every tree that the report ran.
void print_summary(const Capture &capture);

} // namespace bench

#endif
