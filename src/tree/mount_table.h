// SPDX-License-Identifier: MIT
// Where the hypervisor filesystem is mounted, from the mount table: the
// lookup of get_hypervisor_rootpath() and of every level of a walk.
#ifndef VARNOK_TREE_MOUNT_TABLE_H
#define VARNOK_TREE_MOUNT_TABLE_H

#include <stddef.h>
#include <sys/stat.h>

#include "hypervisor_snapshot.h"
#include "tree/handles.h"

namespace varnok {

// 4096 characters of a mount directory and the terminator.
inline constexpr size_t MOUNT_POINT_SIZE = 4097;
// The mount table reader's line buffer for one entry.
inline constexpr int MOUNT_LINE_SIZE = 8193;

inline constexpr const char MOUNT_TABLE[] = VARNOK_MOUNT_TABLE;
inline constexpr const char DEFAULT_MOUNT_POINT[] = VARNOK_DEFAULT_ROOT;

// Rewritten by every lookup; get_hypervisor_rootpath returns its address.
extern char mount_point_buffer[MOUNT_POINT_SIZE];

// The mount table as one call of the library looks it up on every level:
// held open for the call, and read again only when it changed since it was
// read, so that each lookup gives what a fresh read would give then. The
// table is closed with the object.
class MountTable {
  public:
    explicit MountTable(const char *path = MOUNT_TABLE) noexcept : path_(path) {}
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;

    // Leaves the directory of the first "s390_hypfs" entry, or the default,
    // in mount_point_buffer and returns the buffer. When unknown is given, it
    // tells whether the table could not be opened for want of descriptors
    // or memory or for an interruption, or a read of it failed: the default
    // then says nothing about the mount.
    const char *find(bool *unknown = nullptr);

  private:
    [[nodiscard]] bool changed() const;
    void read_again();

    const char *path_;
    Descriptor table_{-1};
    bool kernel_ = false;        // the kernel's table, on procfs
    struct stat status_ {};      // of the plain file read
    struct stat path_status_ {}; // of the path itself
    bool unknown_ = false;
    char answer_[MOUNT_POINT_SIZE] = {};
};

// Looks up the first "s390_hypfs" entry of the mount table at table and
// leaves its directory, or the default, in mount_point_buffer. When unknown
// is given, it tells as MountTable::find tells it. One fresh read.
const char *find_mount_point(const char *table, bool *unknown = nullptr);

} // namespace varnok

#endif
