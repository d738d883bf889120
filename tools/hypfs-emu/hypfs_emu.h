// SPDX-License-Identifier: MIT
// hypfs-emu: a FUSE emulator of the kernel's s390 hypervisor filesystem.
//
// The emulator serves the tree that the kernel builds for an LPAR or a z/VM
// hypervisor, refreshes it when "update" is written, and keeps the kernel's
// rules: "update" is write-only even for root, a second refresh within one
// second fails with EBUSY, a refresh removes every entry and rebuilds the
// tree with new inode numbers, opening a data file waits for a refresh in
// progress while lookups and listings do not, data files copy their value at
// open and cannot seek. It runs in-process (for tests) or as the hypfs-emu
// program.
#ifndef HYPFS_EMU_H
#define HYPFS_EMU_H

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hypfs_emu {

enum class Layout {
    lpar,       // LPAR with global performance data authority
    lpar_local, // LPAR without it: only the own partition, no root cpus/
    zvm,        // z/VM
};

struct CpuSpec {
    unsigned address = 0;
    std::string type = "CP";
    double busy = 0.25; // share of the elapsed time the CPU is busy, 0..1
    // Added to busy * elapsed time: what the CPU was busy for before its
    // share last changed (Emulator::reload), minus its share of that time.
    double busy_offset_us = 0;
    // LPAR: share of the elapsed time the hypervisor spends managing the
    // CPU; nothing: a fiftieth of its busy time.
    std::optional<double> management = std::nullopt;
    // The same for the management time (see busy_offset_us).
    double management_offset_us = 0;
};

// What a z/VM guest shows beyond its virtual CPUs.
struct GuestSpec {
    uint64_t mem_min_kib = 262144; // memory used moves between min and max
    uint64_t mem_max_kib = 4194304;
    uint64_t mem_share_kib = 1048576;
    uint64_t weight_min = 1;
    uint64_t weight_max = 10000;
    uint64_t weight_cur = 100;
    // A capped guest uses no more than its share of the hypervisor's CPUs:
    // weight_cur of the sum of all guests' current weights; a capped LPAR
    // partition no more of the physical CPUs of each type than weight_cur
    // of the sum of the weights of the partitions with CPUs of the type
    // (apply_caps). Weights and caps are an LPAR partition's too, though
    // its tree does not show them.
    bool capped = false;
    bool dedicated = false;
    // CPU seconds per second the guest (or partition) wants: the sum of
    // its CPUs' busy shares as described, before apply_caps held them to
    // its share; 0 until then.
    double wanted = 0;
};

struct SystemSpec {
    std::string name; // at most 8 characters
    std::vector<CpuSpec> cpus;
    GuestSpec guest; // z/VM only
};

struct Description {
    Layout layout = Layout::lpar;
    // LPAR: the physical CPUs listed at the root (not shown without global
    // authority). z/VM: only their number is shown, in cpus/count.
    std::vector<CpuSpec> cpus;
    // LPAR: the partitions (without global authority only the first, the
    // caller's own, is shown). z/VM: the guests.
    std::vector<SystemSpec> systems;
    // LPAR: the extended data format, with "onlinetime" in partition CPUs.
    bool online_time = true;
    // Every refresh fails with this errno after removing the tree (ENOSYS,
    // ENOMEM or EACCES), as the kernel's does when the hypervisor call
    // fails; 0: refreshes succeed.
    int refresh_error = 0;
};

// Microseconds the CPU has been busy since the machine started, and the
// hypervisor has spent managing it.
double busy_us(const CpuSpec &cpu, int64_t elapsed_us);
double management_us(const CpuSpec &cpu, int64_t elapsed_us);

// Gives now the offsets that continue the counters of was at elapsed_us
// with now's shares.
void carry_cpu(const CpuSpec &was, CpuSpec &now, int64_t elapsed_us);

// Holds the busy shares of every capped z/VM guest's vCPUs to the guest's
// share, and of every capped LPAR partition's CPUs of a type to its share
// of that type, noting what each wants in GuestSpec::wanted.
// parse_description and make_description apply it; a description built by
// hand applies it once.
void apply_caps(Description &description);
void apply_partition_caps(Description &description);

// The values a z/VM guest shows at elapsed_us since the machine started;
// every one a function of that time alone, so that a refresh needs no
// memory of the one before.
struct GuestValues {
    uint64_t onlinetime_us = 0;
    uint64_t cputime_us = 0; // the vCPUs' busy time
    uint64_t mem_used_kib = 0;
    // The hypervisor's state samples, SAMPLES_PER_SECOND since the start:
    // each part grows with the time, and total is their sum.
    uint64_t cpu_using = 0, cpu_delay = 0, mem_delay = 0, idle = 0, other = 0, total = 0;
};
inline constexpr int64_t SAMPLES_PER_SECOND = 10;
// How long memory use takes to swing from min to max and back.
inline constexpr int64_t MEMORY_PERIOD_US = 600LL * 1000000;

GuestValues guest_values(const Description &description, size_t guest, int64_t elapsed_us);

// A description with generated names: systems LPAR1.. (or GUEST1..), CPU
// types cycling through CP, IFL, ZIIP, busy shares spread around busy; z/VM
// guests with weights and memory sizes of their own, every third capped.
Description make_description(Layout layout, int systems, int cpus_per_system, int physical_cpus,
                             double busy);

// Reads a description from text, in the format that docs/EMULATOR.md
// describes. Returns false with a message on error.
bool parse_description(const std::string &text, Description *out, std::string *error);
bool parse_layout(const std::string &name, Layout *out);
const char *layout_name(Layout layout);

// Checks names, addresses and shares; false with a message on error.
bool check_description(const Description &description, std::string *error);

// Gives next, which must list the same systems and CPUs as current, the
// offsets that continue current's busy counters at elapsed_us with next's
// shares. False with a message when the two differ in more than shares and
// the refresh error.
bool carry_counters(const Description &current, Description *next, int64_t elapsed_us,
                    std::string *error);

// One entry of a refreshed tree, relative to the mount point, in creation
// order (parents before children). Files carry their text.
struct Entry {
    std::string path;
    bool directory = false;
    std::string text;
};

// When the counters start: the emulator's machine was started this long
// before it is mounted.
inline constexpr int64_t UPTIME_AT_MOUNT_US = 3600LL * 1000000;
// With generation encoding, a counter is (microseconds * GENERATION_MODULUS
// + generation % GENERATION_MODULUS).
inline constexpr uint64_t GENERATION_MODULUS = 1000000;

// When a rebuild creates hyp/ and hyp/type. The kernel creates them last
// in an LPAR tree (after the systems and the root's CPUs) and first in a
// z/VM tree (before the CPU count and the guests); type_reversed puts them
// at the other end, for tests of readers that must not depend on the order.
enum class CreationOrder {
    kernel,
    type_reversed,
};

// The tree that a refresh builds, in its creation order. elapsed_us is the
// time since the machine started, which the counters advance with.
std::vector<Entry> build_tree(const Description &description, uint64_t generation,
                              int64_t elapsed_us, bool encode_generation,
                              CreationOrder order = CreationOrder::kernel);

// The generation encoded in a counter value.
inline uint64_t generation_of(uint64_t counter) {
    return counter % GENERATION_MODULUS;
}

// Microseconds since the epoch.
using Clock = std::function<int64_t()>;
int64_t real_clock();

// Closes the FUSE device of every emulator of this process, which ends its
// connection: a thread of this process that waits for an answer of a
// serving thread is woken (with ENOTCONN). For a process that crashes or
// hangs while it serves its own mounts, which no signal could end
// otherwise; safe in a signal handler.
void abort_connections() noexcept;

// The trees to serve instead of the description's, as a replayed recording
// gives them: called for the mount's tree and for every refresh, with the
// refresh lock held, and the time (microseconds since the epoch).
using TreeSource = std::function<std::vector<Entry>(int64_t now_us)>;

struct Options {
    Description description;
    // Empty: the description's trees.
    TreeSource tree_source;
    uid_t uid = 0;
    gid_t gid = 0;
    // How long a refresh takes: its removals and creations are spread over
    // this time, so that readers can meet a half-built tree.
    std::chrono::microseconds refresh_duration{0};
    // Up to this much longer, varying from refresh to refresh (a fixed
    // pseudo-random sequence), so that refreshes end at every phase of a
    // second.
    std::chrono::microseconds refresh_jitter{0};
    bool encode_generation = false;
    Clock clock; // empty: the real clock
    std::string fsname = "none";
    unsigned threads = 6;
    // Added to the handling of every request, as on a slow machine.
    std::chrono::microseconds request_delay{0};
    // Called by a refresh after each of its steps ("remove" or "create",
    // numbered from 0 in each phase), with the refresh lock held: tests stop
    // a refresh half-way with it.
    std::function<void(const char *phase, size_t step)> refresh_step_hook;
    // Called before every lookup with the name looked up, in the serving
    // thread: tests start a refresh in the middle of a walk with it.
    std::function<void(const char *name)> lookup_hook;

    // Test controls, which the program does not offer.
    // Where a refresh creates the hypervisor type (see CreationOrder).
    CreationOrder creation_order = CreationOrder::kernel;
    // Called at the start of every request that its caller waits for (all
    // but releases, which the kernel sends on its own time), in the serving
    // thread, with the operation ("lookup", "open", "readdir" ...) and the
    // thread id of the caller: tests count the requests of one call with it.
    std::function<void(const char *operation, pid_t caller)> request_hook;
};

// One refresh: its generation (the mount builds generation 1), the time its
// values were taken at and the second that it stamped on "update".
struct Refresh {
    uint64_t generation = 0;
    int64_t time_us = 0;
    int64_t stamp = 0;
};

struct Stats {
    uint64_t refreshes = 0;          // successful refreshes since the mount
    uint64_t busy = 0;               // writes refused with EBUSY
    uint64_t failed = 0;             // refreshes failed on request
    uint64_t refused_read_opens = 0; // opens of "update" for reading
    uint64_t waited_opens = 0;       // data file opens that waited for a refresh
};

class Emulator {
  public:
    // Mounts a new tree at mount_point and serves it from threads of this
    // process. Returns null with a message on failure.
    static std::unique_ptr<Emulator> mount(const std::string &mount_point, Options options,
                                           std::string *error);
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // Stops serving and unmounts; also done by the destructor.
    void unmount();

    // A descriptor that becomes readable (for poll) once the kernel has
    // ended the connection, as an unmount of the mount point by anyone
    // does; unmount() is then still to be called. Owned by the emulator.
    [[nodiscard]] int connection_end_fd() const;

    [[nodiscard]] const std::string &mount_point() const;
    [[nodiscard]] const Options &options() const;
    [[nodiscard]] Refresh last_refresh() const;
    // A refresh of the last few thousand, by generation.
    [[nodiscard]] std::optional<Refresh> refresh_of(uint64_t generation) const;
    // The tree that refresh built, as paths and texts (of the description;
    // not for a tree source).
    [[nodiscard]] std::map<std::string, Entry> model(const Refresh &refresh) const;
    [[nodiscard]] Stats stats() const;

    // Takes the busy shares and the refresh error of description, which
    // must list the same systems and CPUs: the counters go on from their
    // values now at the new shares, from the next refresh on. model() then
    // gives every refresh's tree as the new description builds it. False
    // with a message when the description differs in more.
    bool reload(Description description, std::string *error);

    // Makes the next refresh fail with error (ENOSYS, ENOMEM or EACCES)
    // after it removed the tree, as the kernel's does when the hypervisor
    // call fails.
    void fail_next_refresh(int error);

    // Test control: a refresh as a write of "update" makes it, without a
    // write through the kernel, which holds the file's inode lock for a
    // write (a write of "update" inside a request's handling would wait for
    // that request). 0 or the errno that the write would give.
    int refresh();

    // Test control: the next refresh stops after the
    // first `created` entries of the new tree (0: right after the removal;
    // the tree's size or more: all created, "update" not yet stamped) and
    // holds it there until release_hold(), or until a request has to wait
    // for the refresh (an open of a data file, a write of "update"): then
    // the refresh goes on, as it would in time. A refresh refused with
    // EBUSY uses the hold up.
    void hold_next_refresh(size_t created);
    // Waits, at most limit, until the hold is no longer pending: true when
    // a refresh is stopped at it now, false when it was used up without
    // stopping (refused, failed, ended by a waiting request) or not reached.
    bool wait_for_hold(std::chrono::milliseconds limit);
    // Lets a held refresh go on, or disarms a hold not reached yet.
    void release_hold();

    struct State;

  private:
    explicit Emulator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace hypfs_emu

#endif
