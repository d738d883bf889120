// SPDX-License-Identifier: MIT
// Reading the z/VM layout of the hypervisor filesystem into the records of
// zvm_snapshot.h. Nothing here is exported from the shared object.
#ifndef VARNOK_ZVM_ZVM_H
#define VARNOK_ZVM_ZVM_H

#include "zvm_snapshot.h"

namespace varnok {

// The first line of hyp/type in a z/VM tree.
inline constexpr char ZVM_TYPE[] = ZVM_HYPERVISOR_TYPE;

// Reads the root's CPU count and every guest below root into record, whose
// counts and array are zero; its type and stamp are left alone. 0, or the
// errno of the failure that makes the walk worthless: the guests' directory
// cannot be opened or listed, descriptors or memory ran short, or a
// directory was removed under the walk (EAGAIN). On failure the record
// keeps what it holds for the release.
int read_guests(const char *root, zvm_record *record);

} // namespace varnok

#endif
