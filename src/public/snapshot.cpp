// SPDX-License-Identifier: MIT
#include <stdlib.h>
#include <string.h>

#include "export.h"
#include "tree/mount_table.h"
#include "tree/refresh_guard.h"
#include "tree/tree.h"

// Requests one refresh, then walks the tree into a new record until the guard confirms a walk or
// SNAPSHOT_ATTEMPTS run out. The caller owns the tree it returns.
extern "C" VARNOK_EXPORT system_record *get_hypervisor_info(const char *root) {
    using namespace varnok;
    if (root == nullptr) {
        return nullptr;
    }
    RefreshGuard guard;
    if (request_refresh(guard, root) != 0) {
        return nullptr;
    }
    // Held for the call: each level's lookup reads the table again only
    // where it changed.
    MountTable mount_table;
    for (int attempt = 0; attempt < SNAPSHOT_ATTEMPTS; ++attempt) {
        // Zeroed, because a walk that fails early leaves later counts and pointers unset, and the
        // release below needs them null.
        auto *record = static_cast<system_record *>(calloc(1, sizeof(system_record)));
        if (record == nullptr) {
            return nullptr;
        }
        if (gather_level(root, record, mount_table) == 0) {
            bool has_type = false;
            const bool confirmed = confirm_walk(guard, record->name, &has_type);
            if (!has_type) {
                strcpy(record->name, "unknown");
            }
            if (confirmed) {
                record->stamp = guard.first;
                return record;
            }
        }
        // A walk that fails at the systems still holds its CPUs, so the whole tree is freed.
        release_hypervisor_info(record);
    }
    return nullptr;
}
