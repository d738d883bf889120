/* SPDX-License-Identifier: MIT */
/* Compiled as strict C99: the header is plain C, the layout holds, and the
 * program links and runs against the shared object. */
#include <stdio.h>

#include "layout_checks.h"

int main(void) {
    system_record *none = NULL;

    release_hypervisor_info(none);
    if (get_hypervisor_rootpath() == NULL)
        return 1;
    printf("layout as expected (C)\n");
    return 0;
}
