// SPDX-License-Identifier: MIT
// The benchmark's pieces: generated trees, the floor reader, the
// std::filesystem walker and the heap counter.
#ifndef VARNOK_BENCH_BENCH_H
#define VARNOK_BENCH_BENCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hypervisor_snapshot.h"

namespace bench {

// The update stamp of every generated tree; time() answers it too.
inline constexpr long STAMP = 1700000000;

// Systems below the root, and CPUs in each system and at the root.
struct Shape {
    int systems;
    int cpus;

    [[nodiscard]] std::string name() const;
    [[nodiscard]] long total_cpus() const { return static_cast<long>(systems + 1) * cpus; }
    [[nodiscard]] long levels() const { return systems + 1L; }
};

// Builds a tree of the shape in the real layout and value formats below
// parent and returns its root directory.
std::string generate_tree(const std::string &parent, const Shape &shape);
void remove_tree(const std::string &path);

// A directory on tmpfs for the trees: /dev/shm when it is tmpfs, else the
// first candidate that is; empty when none is.
std::string find_tmpfs();

// The same records as get_hypervisor_info, read with the least work the
// filesystem interface allows. Freed with release_hypervisor_info.
system_record *floor_snapshot(const char *root);
// The floor's mount table read: whether path is the mount point.
bool floor_is_mount_point(const char *path);

// What a user might write with std::filesystem and iostreams instead.
struct WalkedCpu {
    std::string name;
    std::string type;
    uint64_t mgmtime = UINT64_MAX;
    uint64_t cputime = UINT64_MAX;
    uint64_t onlinetime = UINT64_MAX;
};
struct WalkedSystem {
    std::string name;
    int level = 0;
    long stamp = 0;
    bool cpus_read = false;
    bool systems_read = false;
    std::vector<WalkedCpu> cpus;
    std::vector<WalkedSystem> systems;
};
// False when no consistent walk was possible.
bool filesystem_snapshot(const std::string &root, WalkedSystem &out);

// Whether the trees hold the same records; on a difference, where.
bool same_records(const system_record &a, const system_record &b, std::string &where);
bool same_records(const system_record &a, const WalkedSystem &b, std::string &where);

// Bytes of every record in the tree.
size_t record_bytes(const system_record &root);

// Heap use between start and stop: the highest number of bytes held at
// once above what was held at the start. Blocks count by their usable size.
bool heap_counting_available();
void heap_start();
size_t heap_stop();

} // namespace bench

#endif
