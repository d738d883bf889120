// SPDX-License-Identifier: MIT
// What the report takes of a recorded snapshot, against the one before it
// of the same hypervisor: the physical CPUs by type, and for each
// partition (the systems below the hypervisor) or z/VM guest the CPUs it
// kept busy over the interval, by the tools' one share rule (shares.h).
// The one place that reads a snapshot: the tools' view of it (view.h), or
// the counters read from a recording's line straight away (lpar_line.h).
#ifndef VARNOK_REPORT_SNAPSHOT_VIEW_H
#define VARNOK_REPORT_SNAPSHOT_VIEW_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "name_map.h"
#include "shares.h"
#include "unreadable.h"
#include "view.h"

namespace varnok::report {

// The pool of a z/VM hypervisor's CPUs, which have no type.
inline constexpr const char ZVM_POOL[] = "CPU";

// A z/VM guest's settings and memory as the snapshot holds them; all ones
// (or -1 for the flags) where unreadable.
struct GuestFacts {
    uint64_t weight = tool::UNREADABLE;
    int32_t capped = -1;
    int32_t dedicated = -1;
    uint64_t mem_used_kib = tool::UNREADABLE;
    uint64_t mem_max_kib = tool::UNREADABLE;
};

// A partition or guest over one interval (or a step). CPUs in CPUs busy
// (1.0: one CPU busy all the time).
struct SystemUse {
    int cpus = 0; // its online (logical or virtual) CPUs
    // By CPU type; a type is missing where a CPU of it has no share.
    NameMap<double> busy_by_type;
    std::optional<double> busy; // nothing where a CPU has no share
    std::optional<GuestFacts> guest;
    // A z/VM guest's entitlement in CPUs (figures.h).
    std::optional<double> entitlement;
};

// The counters of an LPAR hypervisor's snapshot that the report reads: its
// physical CPUs and its partitions' own CPUs, in the recorded order. Made
// from the snapshot's view, or read from a recording's line straight away
// (lpar_line.h).
struct CpuReading {
    std::string name;
    std::string type;
    tool::CpuCounters counters;
};
struct PartitionReading {
    std::string name;
    int32_t cpu_count = 0; // -1: its CPUs could not be listed
    std::vector<CpuReading> cpus;
};
struct LparReading {
    long stamp = 0;
    std::string type; // the hypervisor type
    std::vector<CpuReading> physical;
    std::vector<PartitionReading> partitions;
};

// One interval between two snapshots of a hypervisor.
struct Interval {
    long start = 0;
    long end = 0;
    bool zvm = false;
    std::map<std::string, int> capacity; // physical CPUs by type
    std::map<std::string, double> mgmt;  // CPUs of management time by type
    std::vector<std::string> incomplete; // types with a CPU without a share
    NameMap<SystemUse> systems;          // by name
    std::vector<std::string> resets;     // systems with a counter gone back
};

// Turns the snapshots of one hypervisor, in time order, into intervals.
class IntervalReader {
  public:
    // The interval since the snapshot before; nothing for the first one.
    std::optional<Interval> next(const tool::View &view);
    // reading: left holding the reading before (or empty), whose buffers
    // the caller may fill again.
    std::optional<Interval> next(LparReading &reading);

  private:
    std::optional<tool::Samples> previous_guests_; // z/VM
    std::optional<LparReading> previous_lpar_;
};

} // namespace varnok::report

#endif
