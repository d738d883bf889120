// SPDX-License-Identifier: MIT
// Busy and management shares of CPUs: over the interval between two
// snapshots, or over the CPUs' online time for a first one. The one rule of
// every tool.
#ifndef VARNOK_TOOL_SHARES_H
#define VARNOK_TOOL_SHARES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace varnok::tool {

struct Node;
struct View;

// The counters of one CPU that a later snapshot is compared with.
struct CpuCounters {
    uint64_t mgmtime;
    uint64_t cputime;
    uint64_t onlinetime;
};

// The counters of one guest that a later snapshot is compared with.
struct GuestCounters {
    uint64_t cputime;
    uint64_t onlinetime;
    uint64_t using_samples;
    uint64_t cpu_delay;
    uint64_t mem_delay;
    uint64_t idle;
    uint64_t other;
    uint64_t total;
};

// The counters of one snapshot, its CPUs by their directory below ROOT
// (levels.h), its guests by name.
struct Samples {
    long stamp = 0;
    std::map<std::string, CpuCounters> cpus;
    std::map<std::string, GuestCounters> guests;
};

Samples collect_samples(const View &view);

// Shares in percent of one CPU: 100 is one CPU busy all the time. Nothing
// where the counters do not tell.
struct Shares {
    std::optional<double> busy; // CPU time
    std::optional<double> mgmt; // management time

    // A level's shares: the sums over its CPUs that have one (four CPUs
    // busy all the time make 400).
    Shares &operator+=(const Shares &cpu);
};

// The shares of CPUs over the interval since an earlier snapshot, or, with
// none, since the CPUs came online.
//
// Over online time a CPU's share is its counter against its onlinetime; the
// hypervisor's physical CPUs have none and no share. Over an interval it is
// the counter's growth against the growth of onlinetime where that
// advanced, else against the wall time between the two refreshes. No share
// where a counter is unreadable (in either snapshot), went back, the CPU is
// new, no time passed, or the counter grew by more than the time it is
// measured against: a CPU is never busier than the whole time, so such
// counters disagree and no share of them is true.
// A guest's shares: its CPU time against its online time in percent of
// one CPU, summed over its virtual CPUs (two busy vCPUs make 200), and the
// hypervisor's samples of each state as a percentage of all its samples.
struct GuestShares {
    std::optional<double> busy;
    std::optional<double> using_samples; // running
    std::optional<double> cpu_delay;     // waiting for a CPU
    std::optional<double> mem_delay;     // waiting for memory
    std::optional<double> idle;
    std::optional<double> other;
};

class ShareRule {
  public:
    // previous: the samples of the earlier snapshot, nullptr for shares
    // over online time; stamp: the current snapshot's.
    ShareRule(const Samples *previous, long stamp) : previous_(previous), stamp_(stamp) {}

    // The shares of a node of a view: a CPU's, a level's (the sum over its
    // CPUs), a guest's busy share (in busy).
    [[nodiscard]] Shares node(const View &view, const Node &node) const;
    // A guest's shares by the same rule: over an interval the growth of
    // its counters, since it logged on the counters themselves. Its busy
    // share has none where its CPU time grew by more than its online time
    // times its virtual CPUs; a sample share none where the samples of the
    // state grew by more than all samples.
    [[nodiscard]] GuestShares guest(const Node &guest) const;

    // A CPU's shares over the interval from its counters before (in the
    // earlier snapshot) to now, for a reader that has paired them itself.
    [[nodiscard]] Shares cpu_between(const CpuCounters &before, const CpuCounters &now) const;

    [[nodiscard]] bool over_interval() const { return previous_ != nullptr; }
    // Seconds between the two refreshes; 0 over online time.
    [[nodiscard]] long seconds() const;

  private:
    [[nodiscard]] Shares cpu(const std::string &directory, const CpuCounters &now) const;
    [[nodiscard]] GuestShares guest(const std::string &name, const GuestCounters &now,
                                    int32_t vcpus) const;

    const Samples *previous_;
    long stamp_;
};

// used against basis in percent, or nothing when basis is none or 0, used
// is none, or used exceeds basis (see above).
std::optional<double> share_of(std::optional<double> used, std::optional<double> basis);

// How much a counter grew, nothing when it was unreadable in either sample
// (all ones) or went back.
std::optional<double> growth(uint64_t now, uint64_t before);

} // namespace varnok::tool

#endif
