// SPDX-License-Identifier: MIT
// The rows that varnok-top shows, made from a snapshot and the one before
// it: one row per system at every depth with its CPUs, busy and management
// shares over the interval, sums and counts by CPU type.
#ifndef VARNOK_TOP_MODEL_H
#define VARNOK_TOP_MODEL_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "columns.h"
#include "levels.h"
#include "shares.h"
#include "view.h"

namespace varnok::top {

// CPU counts by type, in the order of the type names.
using TypeCounts = std::map<std::string, int>;

struct CpuRow {
    std::string path;
    std::string name;
    std::string type;
    std::vector<uint64_t> times; // of cpu_times(); UINT64_MAX when unreadable
    // Percent of one CPU: over the interval, or over the CPU's online time
    // for a first snapshot (shares.h). Nothing where the counters do not
    // tell.
    std::optional<double> busy;
    std::optional<double> mgmt;

    // One of cpu_times().
    [[nodiscard]] uint64_t time(Column id) const;
};

struct SystemRow {
    std::string path; // directory below ROOT (levels.h); "." for the hypervisor
    std::string name;
    tool::Place place = tool::Place::top; // of its node
    int depth = 0;                        // 0: the hypervisor, 1: its systems, ...
    int32_t cpu_count = 0;                // -1: the level's CPUs could not be listed
    std::vector<CpuRow> cpus;             // the level's own CPUs that pass the filter
    std::optional<double> busy;           // sums over the CPUs that have them
    std::optional<double> mgmt;
    // Of cpu_times(): the sums over the CPUs that have them; a guest's own.
    std::vector<std::optional<uint64_t>> times =
        std::vector<std::optional<uint64_t>>(cpu_times().size());
    TypeCounts types;
    std::vector<SystemRow> systems; // the systems below, by name
    // Its node's values (tool::Node::values), by the slots of its place,
    // that its cells of the catalogue's values show (value_cells.h); none
    // for the total.
    std::vector<tool::Value> values;
    // A guest's shares over the interval (its busy share in busy too); a
    // guest's cpu_count holds its virtual CPUs.
    std::optional<tool::GuestShares> guest_shares;

    // One of cpu_times().
    [[nodiscard]] std::optional<uint64_t> time(Column id) const;
    std::optional<uint64_t> &time(Column id);
    // A value of its node; absent where its place keeps none.
    [[nodiscard]] const tool::Value &value(Column id) const;
};

struct Model {
    std::string hypervisor; // the hypervisor type
    long stamp = 0;         // the refresh time, seconds since the epoch
    // Seconds between this snapshot and the one before; 0 for a first
    // snapshot, whose shares cover the CPUs' whole online time.
    long interval = 0;
    TypeCounts types; // over every CPU of the tree, before the filter
    SystemRow root;
    SystemRow total; // the sum of the systems below the hypervisor
};

// The model of no snapshot: a tree of levels without rows, whose keys the
// screen offers before the first snapshot.
const Model &empty_model();

// The places of the systems view's rows (tool::place_bit): the tree's but
// its CPUs'.
unsigned system_places(const Model &model);
// The place of the rows below the hypervisor's in the systems view, whether
// or not there are any: its systems' or its guests'.
tool::Place member_place(const Model &model);
// Whether the tree's CPUs have a type, to count them by and filter on: a
// guest's virtual CPUs have none.
bool has_cpu_types(const Model &model);

// The model of a snapshot's view. previous holds the counters of the
// snapshot before it (nullptr for the first). With a type filter, only CPUs
// of that type count and systems without such CPUs (and without such
// systems below them) are left out; guests all stay.
Model build_model(const tool::View &view, const tool::Samples *previous,
                  const std::optional<std::string> &type_filter);

struct SortOrder {
    Column column = Column::busy;
    bool reverse = false;
};

// Orders the systems below every level and the CPUs of every level. A
// number column puts the largest first, a text column sorts A to Z; reverse
// turns that round. Ties, and rows without a value, go by name.
void sort_model(Model &model, const SortOrder &order);

// The system rows in the order they are shown: each level before the
// systems below it.
std::vector<const SystemRow *> flatten(const Model &model);
const SystemRow *find_system(const Model &model, const std::string &path);

// Names of CPUs and systems in natural order: CPU addresses by their value.
using tool::name_before;

} // namespace varnok::top

#endif
