// SPDX-License-Identifier: MIT
#include "support/built_records.h"

#include <cstdlib>

namespace records {

namespace {

// Builds zeroed record trees with calloc and frees them through the deleters of their smart
// pointers. A root comes first, then its CPU and system arrays. Release walks nested systems depth
// first and frees the arrays that each record points to; a nested record itself goes with the
// array that holds it. The stored count bounds that walk, so it has to match the array.
void release_contents(system_record &record) {
    std::free(record.cpus);
    if (record.systems != nullptr) {
        for (int32_t i = 0; i < record.system_count; ++i) {
            release_contents(record.systems[i]);
        }
        std::free(record.systems);
    }
}

template <typename Record> Record *zeroed_array(int32_t count) {
    return static_cast<Record *>(std::calloc(static_cast<size_t>(count), sizeof(Record)));
}

// Gives array count zeroed records and stores the count (-1 when memory
// runs out); no array for a count of 0 or -1.
template <typename Record> bool add_array(Record *&array, int32_t &stored, int32_t count) {
    stored = count;
    if (count <= 0) {
        return true;
    }
    array = zeroed_array<Record>(count);
    if (array == nullptr) {
        // With a null array and a count of -1, release skips the walk, so a tree that is only
        // partly built can still be freed.
        stored = -1;
        return false;
    }
    return true;
}

} // namespace

void BuiltTreeRelease::operator()(system_record *root) const {
    if (root != nullptr) {
        release_contents(*root);
        std::free(root);
    }
}

void BuiltGuestsRelease::operator()(zvm_record *record) const {
    if (record != nullptr) {
        std::free(record->guests);
        std::free(record);
    }
}

BuiltTree new_built_tree() {
    return BuiltTree(zeroed_array<system_record>(1));
}

bool add_built_cpus(system_record &record, int32_t count) {
    return add_array(record.cpus, record.cpu_count, count);
}

bool add_built_systems(system_record &record, int32_t count) {
    return add_array(record.systems, record.system_count, count);
}

BuiltGuests new_built_guests(int32_t guest_count) {
    BuiltGuests record(zeroed_array<zvm_record>(1));
    if (!record || guest_count <= 0) {
        return record;
    }
    record->guests = zeroed_array<zvm_guest_record>(guest_count);
    if (record->guests == nullptr) {
        // The smart pointer frees the record on this return; its guests pointer is still null,
        // which free accepts.
        return nullptr;
    }
    record->guest_count = guest_count;
    return record;
}

} // namespace records
