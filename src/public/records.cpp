// SPDX-License-Identifier: MIT
#include <stdlib.h>

#include "public.h"

namespace varnok {

// Frees a tree from the leaves up: nested records live inside their parent's systems array, so
// their own arrays must go before it; only the root is freed singly.
void release_record_contents(system_record *record) {
    free(record->cpus);
    if (record->systems != nullptr) {
        for (int32_t i = 0; i < record->system_count; ++i) {
            release_record_contents(&record->systems[i]);
        }
        free(record->systems);
    }
}

} // namespace varnok

extern "C" VARNOK_EXPORT void release_hypervisor_info(system_record *root) {
    if (root == nullptr) {
        return;
    }
    varnok::release_record_contents(root);
    free(root);
}
