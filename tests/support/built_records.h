// SPDX-License-Identifier: MIT
// Trees of the libraries' records built by a test rather than taken: laid
// out as the libraries lay out their own (every array from calloc), so that
// the tools' view of records can be given any values, and freed by their
// own release, as the libraries' are for their trees alone.
#ifndef VARNOK_TESTS_BUILT_RECORDS_H
#define VARNOK_TESTS_BUILT_RECORDS_H

#include <cstdint>
#include <memory>

#include "hypervisor_snapshot.h"
#include "zvm_snapshot.h"

namespace records {

struct BuiltTreeRelease {
    void operator()(system_record *root) const;
};
using BuiltTree = std::unique_ptr<system_record, BuiltTreeRelease>;

struct BuiltGuestsRelease {
    void operator()(zvm_record *record) const;
};
using BuiltGuests = std::unique_ptr<zvm_record, BuiltGuestsRelease>;

// A new root record, zeroed; nothing when memory runs out.
BuiltTree new_built_tree();

// Gives the record count zeroed CPU or system records (none for a count of
// 0 or -1, which it stores as well). False when memory runs out.
bool add_built_cpus(system_record &record, int32_t count);
bool add_built_systems(system_record &record, int32_t count);

// A z/VM guest record with guest_count zeroed guests; nothing when memory
// runs out.
BuiltGuests new_built_guests(int32_t guest_count);

} // namespace records

#endif
