/* SPDX-License-Identifier: MIT */
/* Prints what the exported mount point lookup finds. */
#include <stdio.h>

#include <hypervisor_snapshot.h>

int main(void) {
    printf("%s\n", get_hypervisor_rootpath());
    return 0;
}
