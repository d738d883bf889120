// SPDX-License-Identifier: MIT
// z/VM trees for tests: fixture entries of the layout, and what a snapshot of
// such a tree must hold, read without the library.
#ifndef VARNOK_TESTS_ZVM_TREE_H
#define VARNOK_TESTS_ZVM_TREE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "zvm_snapshot.h"

namespace zvm_tree {

struct Releaser {
    void operator()(zvm_record *record) const { release_zvm_info(record); }
};
using Record = std::unique_ptr<zvm_record, Releaser>;

// The value files of a guest, relative to its directory, in the order of
// the guest record's fields from cpu_count on: cpus/count, cpus/capped,
// cpus/dedicated, onlinetime_us, cpus/cputime_us, ... samples/total.
extern const char *const VALUE_FILES[18];

// Whether the guest's field of that value file (one of VALUE_FILES) holds
// its mark.
bool marked(const zvm_guest_record &guest, const char *file);

// A readable update file holding stamp, hyp/type, cpus/count holding cpus
// (none where cpus < 0) and an empty systems/.
std::vector<fixture::Entry> hypervisor(long stamp = fixture::STAMP, int cpus = 4,
                                       const std::string &type = "z/VM Hypervisor\n");

// Every file of a guest, with values that differ from guest to guest
// (seed) and from file to file; capped and dedicated are 0 or 1.
std::vector<fixture::Entry> guest(const std::string &name, uint64_t seed);

// The value of the file (one of VALUE_FILES) that guest() writes for seed.
uint64_t value_of(const char *file, uint64_t seed);

// What a snapshot of the tree must hold: type and stamp are left empty and
// 0; guests in directory order, each field the file's value or its mark.
struct Expected {
    int32_t cpu_count = -1;
    std::vector<zvm_guest_record> guests;
};
Expected model(const std::string &root);

// Violations of the record's invariants, one line each: counts of -1 or
// more, guests present exactly when counted, names terminated and not
// empty, flags 0, 1 or -1, incomplete exactly where a field is marked.
std::vector<std::string> invariants(const zvm_record &record);

// Differences between a snapshot and the model, one line each; with
// allow_marked, a field marked in the snapshot counts as none (what a
// failing read may rightly leave).
std::vector<std::string> compare(const zvm_record &record, const Expected &expected,
                                 bool allow_marked = false);

// Both, joined for a failure message; empty when the record shows the model.
std::string report(const zvm_record &record, const Expected &expected, bool allow_marked = false);

} // namespace zvm_tree

#endif
