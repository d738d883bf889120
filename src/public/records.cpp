// SPDX-License-Identifier: MIT
#include <stdlib.h>

#include "export.h"
#include "tree/tree.h"

// Frees what the root record owns first, since its pointers go with it.
extern "C" VARNOK_EXPORT void release_hypervisor_info(system_record *root) {
    if (root == nullptr) {
        return;
    }
    varnok::release_record_contents(root);
    free(root);
}
