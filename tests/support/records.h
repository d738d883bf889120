// SPDX-License-Identifier: MIT
// Owning snapshot trees in tests, and lookups into them.
#ifndef VARNOK_TESTS_RECORDS_H
#define VARNOK_TESTS_RECORDS_H

#include <memory>
#include <string>

#include "hypervisor_snapshot.h"

namespace records {

struct Releaser {
    void operator()(system_record *root) const { release_hypervisor_info(root); }
};
using Tree = std::unique_ptr<system_record, Releaser>;

// The CPU or system of that name, or nullptr.
inline const cpu_record *find_cpu(const system_record &level, const std::string &name) {
    for (int i = 0; i < level.cpu_count; ++i) {
        if (name == level.cpus[i].name) {
            return &level.cpus[i];
        }
    }
    return nullptr;
}
inline const system_record *find_system(const system_record &level, const std::string &name) {
    for (int i = 0; i < level.system_count; ++i) {
        if (name == level.systems[i].name) {
            return &level.systems[i];
        }
    }
    return nullptr;
}

} // namespace records

#endif
