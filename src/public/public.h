// SPDX-License-Identifier: MIT
// The library's exported operations and the helpers they share with the
// tree reading. Only what carries VARNOK_EXPORT leaves the shared object.
#ifndef VARNOK_PUBLIC_PUBLIC_H
#define VARNOK_PUBLIC_PUBLIC_H

#include <stddef.h>

#include "hypervisor_snapshot.h"

#define VARNOK_EXPORT __attribute__((visibility("default")))

namespace varnok {

// 4096 characters of a mount directory and the terminator.
inline constexpr size_t MOUNT_POINT_SIZE = 4097;
// The mount table reader's line buffer for one entry.
inline constexpr int MOUNT_LINE_SIZE = 8193;

inline constexpr const char MOUNT_TABLE[] = "/etc/mtab";
inline constexpr const char DEFAULT_MOUNT_POINT[] = "/sys/hypervisor";

// Rewritten by every lookup; get_hypervisor_rootpath returns its address.
extern char mount_point_buffer[MOUNT_POINT_SIZE];

// Looks up the first "s390_hypfs" entry of the mount table at table and
// leaves its directory, or the default, in mount_point_buffer. When unknown
// is given, it tells whether the table could not be opened for want of
// descriptors or memory: the default then says nothing about the mount.
const char *find_mount_point(const char *table, bool *unknown = nullptr);

// Frees everything one record owns, but not the record itself.
void release_record_contents(system_record *record);

} // namespace varnok

#endif
