// SPDX-License-Identifier: MIT
// Reading the z/VM layout of the hypervisor filesystem into the records of
// zvm_snapshot.h. Nothing here is exported from the shared object.
#ifndef VARNOK_ZVM_ZVM_H
#define VARNOK_ZVM_ZVM_H

#include <stdint.h>

#include "zvm_snapshot.h"

namespace varnok {

// The first line of hyp/type in a z/VM tree.
inline constexpr char ZVM_TYPE[] = ZVM_HYPERVISOR_TYPE;

// Reads the root's CPU count and every guest below root into record, whose
// counts and array are zero; its type and stamp are left alone. 0, or the
// errno of the failure that makes the walk worthless: the guests' directory
// cannot be opened, listed or searched, descriptors or memory ran short, or
// a directory was removed under the walk (EAGAIN). On failure the record
// keeps what it holds for the release.
int read_guests(const char *root, zvm_record *record);

// The number of a value file of the layout, opened relative to dir_fd
// without following a link: the file must hold decimal digits and at most
// one newline after them, nothing else, and the number must fit in 64 bits.
// 0 and the value stored; -1 with it untouched for a file that is missing,
// unreadable, not of that form or not ended within VALUE_READ_LIMIT bytes;
// READ_SHORT_OF_RESOURCES when the open failed for want of resources
// (errno tells which).
int read_plain_value_at(int dir_fd, const char *name, uint64_t *value);

} // namespace varnok

#endif
