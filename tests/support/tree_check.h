// SPDX-License-Identifier: MIT
// Checks of snapshot trees for tests: the invariants every tree keeps, and a
// comparison with what a fixture directory holds, read without the library.
#ifndef VARNOK_TESTS_TREE_CHECK_H
#define VARNOK_TESTS_TREE_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "hypervisor_snapshot.h"

namespace check {

// Violations of the record invariants, one line each; empty when sound:
// counts of -1 or more, a count above 0 with its array, no array with a
// count above 0 missing, texts terminated, CPU levels equal to their
// record's, nested stamps 0, level values 1 or 2, spare elements zero.
std::vector<std::string> invariants(const system_record &root);

struct Cpu {
    std::string name;
    std::string type; // as the library would read it; empty optional: see has_type
    bool has_type = false;
    bool has_mgmtime = false, has_cputime = false, has_onlinetime = false;
    uint64_t mgmtime = 0, cputime = 0, onlinetime = 0;
};

struct Level {
    std::string name; // root: the hypervisor type line, if has_type
    bool has_type = false;
    bool has_cpus = false;    // "cpus" lists as a directory
    bool has_systems = false; // "systems" lists as a directory
    std::vector<Cpu> cpus;
    std::vector<Level> systems;
};

// Reads a hypervisor filesystem tree as the library is meant to see it.
Level model(const std::string &directory);

enum class Degradation {
    documented, // a value at its default, a nested level's cpus or systems -1
    none,       // the snapshot shows everything the model holds
};

// Differences between a snapshot and the model, one line each; empty when
// the snapshot shows the model, allowing only the documented degradations:
// a value at its default ("n/a", all ones, "unknown"), and a nested level
// whose cpus or systems are marked unreadable (-1). With Degradation::none
// those count as differences too.
std::vector<std::string> compare(const system_record &snapshot, const Level &expected,
                                 Degradation allowed = Degradation::documented);

// Both of the above, joined for a test failure message.
std::string report(const system_record &snapshot, const Level &expected);

} // namespace check

#endif
