// SPDX-License-Identifier: MIT
// A snapshot of the library owned by the tool that took it or read it from
// a recording.
#ifndef VARNOK_TOOL_SNAPSHOT_H
#define VARNOK_TOOL_SNAPSHOT_H

#include <memory>

#include "hypervisor_snapshot.h"
#include "recorded_tree.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

// Releases a tree that the library returned, or one that a recording's
// reader built (recorded_tree.h): either is consumed alike.
struct SnapshotRelease {
    bool recorded = false;
    void operator()(system_record *root) const {
        if (recorded) {
            release_recorded_tree(root);
        } else {
            release_hypervisor_info(root);
        }
    }
};
using Snapshot = std::unique_ptr<system_record, SnapshotRelease>;

inline Snapshot recorded_snapshot(system_record *root) {
    return Snapshot(root, SnapshotRelease{true});
}

// The same for z/VM guest records (get_zvm_info, or a recording's reader).
struct GuestsRelease {
    bool recorded = false;
    void operator()(zvm_record *record) const {
        if (recorded) {
            release_recorded_guests(record);
        } else {
            release_zvm_info(record);
        }
    }
};
using Guests = std::unique_ptr<zvm_record, GuestsRelease>;

inline Guests recorded_guests(zvm_record *record) {
    return Guests(record, GuestsRelease{true});
}

// The demonstration tree is no mount point, so the library reports its top
// as a system; it stands for a hypervisor, and shows as one.
inline void mark_demo_hypervisor(system_record &root) {
    root.level = LEVEL_HYPERVISOR;
    for (int32_t i = 0; i < root.cpu_count; ++i) {
        root.cpus[i].level = LEVEL_HYPERVISOR;
    }
}

} // namespace varnok::tool

#endif
