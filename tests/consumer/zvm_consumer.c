/* SPDX-License-Identifier: MIT */
/* A program built against an installed libvarnok-zvm. */
#include <errno.h>
#include <stdio.h>

#include <zvm_snapshot.h>

int main(void) {
    release_zvm_info(NULL);
    /* A directory without an update file gives no snapshot, and says why. */
    errno = 0;
    if (get_zvm_info("/nonexistent-varnok-root") != NULL || errno != ENOENT) {
        fprintf(stderr, "snapshot of a missing root, or not ENOENT\n");
        return 1;
    }
    printf("no z/VM snapshot of a missing root\n");
    return 0;
}
