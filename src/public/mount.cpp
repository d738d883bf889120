// SPDX-License-Identifier: MIT
#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>

#include "public.h"

namespace varnok {

char mount_point_buffer[MOUNT_POINT_SIZE];

namespace {

inline constexpr const char FILESYSTEM_TYPE[] = "s390_hypfs";
inline constexpr size_t MOUNT_READ_SIZE = 8192;

void set_mount_point(const char *directory) {
    const size_t length = strlen(directory);
    // A directory that does not fit is not cut: a cut text would name some
    // other directory. The default stays in place instead.
    if (length < MOUNT_POINT_SIZE) {
        memcpy(mount_point_buffer, directory, length + 1);
    }
}

} // namespace

const char *find_mount_point(const char *table, bool *unknown) {
    FILE *mounts = setmntent(table, "r");
    const int error = errno;
    memcpy(mount_point_buffer, DEFAULT_MOUNT_POINT, sizeof DEFAULT_MOUNT_POINT);
    if (unknown != nullptr) {
        *unknown = mounts == nullptr && (error == EMFILE || error == ENFILE || error == ENOMEM);
    }
    if (mounts == nullptr) {
        return mount_point_buffer;
    }
    // The stream reads the table through a buffer of its own, in a few large
    // reads; by itself the C library would size a heap buffer with a status
    // call and read in pieces of the file's block size, 1 KiB for the
    // kernel's table.
    char buffer[MOUNT_READ_SIZE];
    (void)setvbuf(mounts, buffer, _IOFBF, sizeof buffer);
    struct mntent entry {};
    char line[MOUNT_LINE_SIZE];
    while (getmntent_r(mounts, &entry, line, sizeof line) != nullptr) {
        if (strcmp(entry.mnt_type, FILESYSTEM_TYPE) == 0) {
            set_mount_point(entry.mnt_dir);
            break;
        }
    }
    (void)endmntent(mounts);
    return mount_point_buffer;
}

} // namespace varnok

extern "C" VARNOK_EXPORT const char *get_hypervisor_rootpath(void) {
    return varnok::find_mount_point(varnok::MOUNT_TABLE);
}
