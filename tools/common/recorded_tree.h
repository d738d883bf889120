// SPDX-License-Identifier: MIT
// Trees of the library's records built from a recording rather than taken:
// laid out as the library lays out its own (every array from calloc), so
// that whatever reads a live tree reads them alike, and released by their
// own code, as the library's release is for its trees alone.
#ifndef VARNOK_TOOL_RECORDED_TREE_H
#define VARNOK_TOOL_RECORDED_TREE_H

#include <cstdint>

#include "hypervisor_snapshot.h"
#include "zvm_snapshot.h"

namespace varnok::tool {

// A new root record, zeroed; nothing when memory runs out.
system_record *new_recorded_root();

// Gives record count zeroed CPU or system records (none for a count of 0 or
// -1, which it stores as well). False when memory runs out.
bool add_recorded_cpus(system_record &record, int32_t count);
bool add_recorded_systems(system_record &record, int32_t count);

// Frees a tree built with the calls above. NULL is ignored.
void release_recorded_tree(system_record *root);

// A z/VM guest record with guest_count zeroed guests; nothing when memory
// runs out. Freed by release_recorded_guests (NULL is ignored).
zvm_record *new_recorded_guests(int32_t guest_count);
void release_recorded_guests(zvm_record *record);

} // namespace varnok::tool

#endif
