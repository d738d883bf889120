// SPDX-License-Identifier: MIT
// Snapshots of the libraries owned by the tool that took them: of the
// hypervisor's levels and CPUs (libvarnok), and of a z/VM hypervisor's
// guests (libvarnok-zvm).
#ifndef VARNOK_TOOL_SNAPSHOT_H
#define VARNOK_TOOL_SNAPSHOT_H

#include <memory>

#include "hypervisor_snapshot.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

struct SnapshotRelease {
    void operator()(system_record *root) const { release_hypervisor_info(root); }
};
using Snapshot = std::unique_ptr<system_record, SnapshotRelease>;

struct ZvmRelease {
    void operator()(zvm_record *root) const { release_zvm_info(root); }
};
using ZvmSnapshot = std::unique_ptr<zvm_record, ZvmRelease>;

// The first line of hyp/type in a z/VM tree.
inline constexpr const char ZVM_TYPE[] = ZVM_HYPERVISOR_TYPE;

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
