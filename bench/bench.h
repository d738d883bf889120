// SPDX-License-Identifier: MIT
// The benchmark's pieces: generated trees, the floor reader, the
// std::filesystem walker, the heap counter, the options, the readers as the
// measurements run them, the checked trees, the system call counts, the heap
// figures and the paired rounds.
#ifndef VARNOK_BENCH_BENCH_H
#define VARNOK_BENCH_BENCH_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <map>
#include <memory>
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
// filesystem interface allows: the floor, with one mount table read per
// level, or the limit, with one per snapshot. Freed with
// release_hypervisor_info.
system_record *floor_snapshot(const char *root, bool table_once = false);
// The floor's mount table read: the mount point, and whether path is it.
const char *floor_mount_point();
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

// An owned snapshot, released with release_hypervisor_info.
struct RecordsDeleter {
    void operator()(system_record *record) const { release_hypervisor_info(record); }
};
using Records = std::unique_ptr<system_record, RecordsDeleter>;

// Bytes of every record in the tree.
size_t record_bytes(const system_record &root);

// Heap use between start and stop: the highest number of bytes held at
// once above what was held at the start. Blocks count by their usable size.
bool heap_counting_available();
void heap_start();
size_t heap_stop();

// The binary's own options, taken out of argv before Google Benchmark sees
// it (options.cpp).
struct Options {
    std::string dir;      // where the trees go; empty: a tmpfs
    bool syscalls = true; // count the system calls
    bool keep = false;    // leave the trees in place
    bool big = false;     // add the largest tree
    bool wide = false;    // add the trees of 1,000 and 100,000 systems
    // Entries of the mount tables measured beside the host's own, smallest
    // first; each is reached by adding mounts to the one before.
    std::vector<long> mount_tables = {30, 300, 1000, 3000};
    long rounds = 7; // paired rounds
    // A counted child run: which reader, on which tree, how many times.
    std::string child;
    std::string child_root;
    long child_times = 1;
};
Options &options();
void take_options(int &argc, char **argv);

// The tree shapes measured: four, and a fifth with --varnok_big=1.
std::vector<Shape> shapes();
// The trees of many levels with empty cpus directories (--varnok_wide=1).
std::vector<Shape> wide_shapes();

// The readers compared (readers.cpp).
enum class Reader { library, floor, limit, filesystem };
inline constexpr std::array<Reader, 4> READERS = {Reader::library, Reader::floor, Reader::limit,
                                                  Reader::filesystem};
inline constexpr size_t READER_COUNT = READERS.size();
const char *reader_name(Reader reader);
bool parse_reader(const std::string &name, Reader &reader);
// One snapshot taken and released; whether there was one.
bool run_once(Reader reader, const std::string &root);

// The generated trees, each made on first use and checked: every reader
// must give the same records, or comparing them says nothing. Removed at
// exit unless kept (checked_trees.cpp).
const std::string &checked_tree(const Shape &shape);
// Where the trees are; empty while none is made.
const std::string &trees_base();

// System calls of child runs of this binary, by name, "total" for all
// (syscalls.cpp).
using SyscallCounts = std::map<std::string, long>;
// Whether perf's system call tracepoints can be read; else strace counts.
bool perf_counts_syscalls();
// The calls of `repeat` snapshots, start-up and the first snapshot's
// one-time work taken out.
bool count_syscalls(Reader reader, const std::string &root, long repeat, SyscallCounts &per_run);
// The body of a counted child run, from the options; its exit status.
int run_child();

// Peak heap of one snapshot by each reader, and the allowance it is held
// against: the records' bytes plus the largest listing's names
// (heap_figures.cpp).
struct HeapFigures {
    size_t records = 0;       // by the records' sizes
    size_t record_blocks = 0; // by the usable sizes of their blocks, as the peaks count
    size_t names = 0;
    std::array<size_t, READER_COUNT> peaks{}; // by reader, in the order of READERS
    // The blocks by their usable size: the peaks count every block so, and
    // the allocator's rounding of a block is no part of a reader's cost.
    [[nodiscard]] size_t allowance() const { return record_blocks + names; }
};
HeapFigures measure_heap(const std::string &root);

// Mount tables of a chosen length (mount_tables.cpp): the process
// enters a mount namespace of its own (false where that is refused), counts
// the entries of its table, and mounts tmpfs instances in directories below
// base until the table has entries; remove_mounts takes them away again.
bool enter_private_mount_namespace();
// The process's mount namespace, held open (-1 where it cannot be), and a
// move into one so held: the benchmark takes turns between the host's table
// and a longer one.
int hold_mount_namespace();
bool enter_mount_namespace(int held);
long mount_table_entries();
bool grow_mount_table(long entries, const std::string &base);
void remove_mounts();

// The readers and the two mount table reads in rounds of batches, timed in
// processor time; ratios within each round, medians over the rounds
// (paired.cpp).
struct Paired {
    std::array<double, READER_COUNT> nanoseconds{}; // a snapshot, by reader
    double versus_floor = NAN;
    double versus_limit = NAN;
    double versus_filesystem = NAN;
    // One mount table read, the library's and the floor's.
    double mount_library = NAN;
    double mount_floor = NAN;
};
Paired measure_paired(const std::string &root);

// The library's snapshot of root with the mount table of one namespace and
// of another (held by hold_mount_namespace), in turns within each round, the
// order rotating: the median over the rounds of the ratio of the second's
// time to the first's. The process is in the second namespace afterwards;
// NAN where it cannot move.
double measure_namespaces(const std::string &root, int first, int second);

// The library's time per CPU on several trees in rounds, each round a batch
// on every tree in turn, and each tree's time per CPU over the round's mean:
// a load that comes and goes touches every tree alike. Medians over the
// rounds, by tree.
struct FlatTree {
    std::string root;
    long cpus = 0;
};
std::vector<double> measure_flatness(const std::vector<FlatTree> &trees);

} // namespace bench

#endif
