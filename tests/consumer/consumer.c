/* SPDX-License-Identifier: MIT */
/* A program built against an installed libvarnok. */
#include <stdio.h>
#include <string.h>

#include <hypervisor_snapshot.h>

int main(void) {
    const char *root = get_hypervisor_rootpath();

    release_hypervisor_info(NULL);
    if (root == NULL || root[0] != '/') {
        fprintf(stderr, "unexpected mount point\n");
        return 1;
    }
    /* A directory without an update file gives no snapshot. */
    if (get_hypervisor_info("/nonexistent-varnok-root") != NULL) {
        fprintf(stderr, "snapshot of a missing root\n");
        return 1;
    }
    printf("mount point %s\n", root);
    return 0;
}
