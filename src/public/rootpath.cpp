// SPDX-License-Identifier: MIT
#include "export.h"
#include "tree/mount_table.h"

// Repeats the mount table lookup on every call, keeping no result here.
extern "C" VARNOK_EXPORT const char *get_hypervisor_rootpath(void) {
    return varnok::find_mount_point(varnok::MOUNT_TABLE);
}
