// SPDX-License-Identifier: MIT
#include <stdlib.h>

#include "tree/tree.h"

namespace varnok {

// Recurses through nested systems and leaves the freed pointers in place, so a record is released
// once.
void release_record_contents(system_record *record) {
    free(record->cpus);
    if (record->systems != nullptr) {
        for (int32_t i = 0; i < record->system_count; ++i) {
            release_record_contents(&record->systems[i]);
        }
        // Freed last, since the loop reads its elements.
        free(record->systems);
    }
}

} // namespace varnok
