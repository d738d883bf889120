// SPDX-License-Identifier: MIT
// Comparing the readers' trees, and their size.
#include <string.h>

#include "bench.h"

namespace bench {

namespace {

// Compares two trees of records, or a tree of records with a walked one, and adds up the bytes of
// a tree's records. A comparison starts at "root", checks a level's own fields, then its CPUs,
// then goes down into its systems, and ends at the first difference. The place of that difference
// is left in where, which stays untouched when the trees are equal.
bool differ(std::string &where, const std::string &path, const char *what) {
    where = path + ": " + what;
    return false;
}

bool same_cpu(const cpu_record &a, const cpu_record &b) {
    return a.level == b.level && strcmp(a.name, b.name) == 0 && strcmp(a.type, b.type) == 0 &&
           a.mgmtime == b.mgmtime && a.cputime == b.cputime && a.onlinetime == b.onlinetime;
}

bool same_cpu(const cpu_record &a, const WalkedCpu &b) {
    return a.name == b.name && a.type == b.type && a.mgmtime == b.mgmtime &&
           a.cputime == b.cputime && a.onlinetime == b.onlinetime;
}

bool same_level(const system_record &a, const system_record &b, const std::string &path,
                std::string &where) {
    // The counts must be equal before the loops below, which index both sides by a's counts.
    if (a.level != b.level || strcmp(a.name, b.name) != 0 || a.stamp != b.stamp ||
        a.cpu_count != b.cpu_count || a.system_count != b.system_count) {
        return differ(where, path, "level, name, stamp or counts");
    }
    // A count of -1 runs the loop no times, so a level without CPUs needs no case of its own.
    for (int32_t i = 0; i < a.cpu_count; ++i) {
        if (!same_cpu(a.cpus[i], b.cpus[i])) {
            return differ(where, path + "/cpus/" + a.cpus[i].name, "values");
        }
    }
    for (int32_t i = 0; i < a.system_count; ++i) {
        if (!same_level(a.systems[i], b.systems[i], path + "/" + a.systems[i].name, where)) {
            return false;
        }
    }
    return true;
}

bool same_level(const system_record &a, const WalkedSystem &b, const std::string &path,
                std::string &where) {
    // The walk keeps flags where a record has a count of -1. With 32 CPUs read and no systems read
    // the counts are 32 and -1; with no CPUs read they are -1 and 0, whatever systems holds.
    const int32_t cpu_count = b.cpus_read ? static_cast<int32_t>(b.cpus.size()) : -1;
    const int32_t system_count = !b.cpus_read     ? 0
                                 : b.systems_read ? static_cast<int32_t>(b.systems.size())
                                                  : -1;
    if (a.level != b.level || a.name != b.name || a.stamp != b.stamp || a.cpu_count != cpu_count ||
        a.system_count != system_count) {
        return differ(where, path, "level, name, stamp or counts");
    }
    for (int32_t i = 0; i < a.cpu_count; ++i) {
        if (!same_cpu(a.cpus[i], b.cpus[static_cast<size_t>(i)])) {
            return differ(where, path + "/cpus/" + a.cpus[i].name, "values");
        }
    }
    for (int32_t i = 0; i < a.system_count; ++i) {
        if (!same_level(a.systems[i], b.systems[static_cast<size_t>(i)],
                        path + "/" + a.systems[i].name, where)) {
            return false;
        }
    }
    return true;
}

// Counts what hangs below a record, not the record itself, which the caller adds. A root with 2
// CPUs and one system of 2 CPUs gives 4 cpu_record and 1 system_record here, and record_bytes adds
// the root's. A cpu_count of -1 is taken as 0, since as a size_t it would be huge.
size_t level_bytes(const system_record &record) {
    size_t bytes =
        static_cast<size_t>(record.cpu_count > 0 ? record.cpu_count : 0) * sizeof(cpu_record);
    for (int32_t i = 0; i < record.system_count; ++i) {
        bytes += sizeof(system_record) + level_bytes(record.systems[i]);
    }
    return bytes;
}

} // namespace

bool same_records(const system_record &a, const system_record &b, std::string &where) {
    return same_level(a, b, "root", where);
}

bool same_records(const system_record &a, const WalkedSystem &b, std::string &where) {
    return same_level(a, b, "root", where);
}

size_t record_bytes(const system_record &root) {
    return sizeof(system_record) + level_bytes(root);
}

} // namespace bench
