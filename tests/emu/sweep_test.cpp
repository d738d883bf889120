// SPDX-License-Identifier: MIT
// A second refresh at every point of one snapshot request. For each layout
// and both creation orders, and for the z/VM guest call in the kernel's
// order, another writer starts a refresh before the n-th request that the
// call makes of the filesystem, for every n, and that refresh stops after
// its K-th new entry, for several K from none to all, and stays stopped
// until the call is done or a request waits for it. Every result must be
// null or a snapshot equal to the tree of one refresh, under that refresh's
// stamp: never a mix of two, never a part of one (no guest marked
// incomplete).
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu_support.h"
#include "support/fixture_tree.h"
#include "support/zvm_tree.h"

namespace {

using emu_test::Tree;
using hypfs_emu::CreationOrder;
using hypfs_emu::Layout;

constexpr int64_t SECOND = 1000000;

// The call a case sweeps.
enum class Call { hypervisor, zvm };

struct SweepCase {
    const char *name;
    Layout layout;
    CreationOrder order;
    Call call = Call::hypervisor;
};

void PrintTo(const SweepCase &c, std::ostream *out) {
    *out << c.name;
}

// Small trees, two systems each, so that a walk has something to miss. The
// z/VM guest call reads eighteen files of every guest: one guest, whose
// directory the walk meets half-built or missing, is enough for it.
hypfs_emu::Description sweep_description(const SweepCase &c) {
    return hypfs_emu::make_description(c.layout, c.call == Call::zvm ? 1 : 2, 1, 1, 0.4);
}

// The numbers of new entries to stop a refresh after: none, one, all but
// one and all, half, and those around hyp/type and the root's cpus/, where
// the orders differ.
std::vector<size_t> hold_points(const SweepCase &c) {
    const std::vector<hypfs_emu::Entry> entries =
        hypfs_emu::build_tree(sweep_description(c), 1, 0, false, c.order);
    std::set<size_t> points = {0, 1, entries.size() / 2, entries.size() - 1, entries.size()};
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path == "hyp/type" || entries[i].path == "cpus") {
            points.insert(i);
            points.insert(i + 1);
        }
    }
    return {points.begin(), points.end()};
}

// How a snapshot differs from the tree of a refresh, one line each: every
// value must be there, none at its default.
std::string differences(const system_record &snapshot, const emu_test::Model &model) {
    std::string text;
    for (const auto &list :
         {check::invariants(snapshot),
          check::compare(snapshot, emu_test::expected_level(model), check::Degradation::none)}) {
        for (const std::string &line : list) {
            text += line + "\n";
        }
    }
    return text;
}

// The same for a z/VM guest snapshot: every guest with every value, none
// marked, the type that of a z/VM tree. The model is written to a directory
// and read from there as a fixture's would be.
std::string differences(const zvm_record &snapshot, const emu_test::Model &model) {
    std::vector<fixture::Entry> entries;
    for (const auto &[path, entry] : model) {
        entries.push_back(entry.directory ? fixture::dir(path) : fixture::file(path, entry.text));
    }
    const fixture::Tree tree(entries);
    std::string text = zvm_tree::report(snapshot, zvm_tree::model(tree.root()));
    if (std::string(snapshot.type) != "z/VM Hypervisor") {
        text += std::string("type ") + snapshot.type + "\n";
    }
    return text;
}

// A snapshot by either call, with its stamp and its differences from a
// refresh's tree.
class Snapshot {
  public:
    Snapshot(Call call, const std::string &root) {
        if (call == Call::hypervisor) {
            lpar_.reset(get_hypervisor_info(root.c_str()));
        } else {
            zvm_.reset(get_zvm_info(root.c_str()));
        }
    }
    explicit operator bool() const { return lpar_ != nullptr || zvm_ != nullptr; }
    [[nodiscard]] long stamp() const { return lpar_ ? lpar_->stamp : zvm_->stamp; }
    [[nodiscard]] std::string differences(const emu_test::Model &model) const {
        return lpar_ ? ::differences(*lpar_, model) : ::differences(*zvm_, model);
    }

  private:
    Tree lpar_;
    zvm_tree::Record zvm_;
};

// Looks up every entry of the model below root and holds it until the call
// is done. The kernel keeps the entries that a walk looked up, and a
// refresh replaces every inode, so the next walk looks each entry up twice
// where it was cached and once where it was not; after this, every entry is
// cached, and each call makes the same requests whatever the call before it
// saw. Held, no entry is dropped from the cache under memory pressure
// before the call looks it up again, which would spare it a lookup.
class LookedUp {
  public:
    LookedUp(const std::string &root, const emu_test::Model &model) {
        for (const auto &[path, entry] : model) {
            const int fd = open((root + "/" + path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                fds_.push_back(fd);
            }
        }
    }
    ~LookedUp() {
        for (const int fd : fds_) {
            (void)close(fd);
        }
    }
    LookedUp(const LookedUp &) = delete;
    LookedUp &operator=(const LookedUp &) = delete;

  private:
    std::vector<int> fds_;
};

struct Outcome {
    long calls = 0;
    long nulls = 0;
    long own_refresh = 0;   // snapshots of the call's own refresh
    long other_refresh = 0; // snapshots of the second refresh
    std::vector<std::string> faults;
};

class EmuSweep : public ::testing::TestWithParam<SweepCase> {
  protected:
    void SetUp() override { emu_test::set_clock(BASE + SECOND / 3); }
    void TearDown() override { emu_test::use_real_clock(); }
    static constexpr int64_t BASE = emu_test::BASE_US;
};

TEST_P(EmuSweep, NullOrOneTreeAtEveryRequest) {
    const SweepCase &c = GetParam();
    const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
    // The request hook counts the requests of this thread while armed, and
    // before the trigger-th starts the second refresh, stopped at hold.
    std::atomic<bool> counting{false};
    std::atomic<long> requests{0};
    std::atomic<long> trigger{0};
    std::atomic<size_t> hold_after{0};
    std::atomic<bool> held{false};
    std::vector<std::string> operations;
    std::thread writer;
    int written = -1;
    hypfs_emu::Emulator *emulator = nullptr;
    std::string root;

    hypfs_emu::Options options;
    options.description = sweep_description(c);
    options.creation_order = c.order;
    options.encode_generation = true;
    // One thread waits in the hook while the other serves the call.
    options.threads = 2;
    options.request_hook = [&](const char *operation, pid_t pid) {
        if (pid != caller || !counting.load()) {
            return;
        }
        const long n = ++requests;
        if (n <= trigger.load() || trigger.load() == 0) {
            operations.emplace_back(operation);
        }
        if (n == trigger.load()) {
            emu_test::advance_clock(SECOND);
            emulator->hold_next_refresh(hold_after.load());
            writer = std::thread([&] { written = emulator->refresh(); });
            held = emulator->wait_for_hold(emu_test::HOOK_LIMIT);
        }
    };
    EMU_MOUNT_OR_SKIP(mounted, options);
    emulator = &mounted->emulator();
    root = mounted->path();

    // Calls undisturbed: each snapshot is its refresh's tree, and from the
    // second on (when stamps come from modification times for good) each
    // call makes the same requests.
    std::vector<std::string> first_operations;
    for (int round = 0; round < 3; ++round) {
        const LookedUp looked_up(root, emulator->model(emulator->last_refresh()));
        emu_test::advance_clock(SECOND);
        operations.clear();
        requests = 0;
        counting = true;
        const Snapshot tree(c.call, root);
        counting = false;
        ASSERT_TRUE(tree);
        const hypfs_emu::Refresh refresh = emulator->last_refresh();
        EXPECT_EQ(tree.stamp(), refresh.stamp);
        EXPECT_EQ(tree.differences(emulator->model(refresh)), "");
        if (round == 1) {
            first_operations = operations;
        }
    }
    EXPECT_EQ(operations, first_operations);
    const long calls_requests = static_cast<long>(operations.size());
    ASSERT_GT(calls_requests, 10);

    Outcome outcome;
    const std::vector<size_t> points = hold_points(c);
    for (long n = 1; n <= calls_requests; ++n) {
        for (const size_t point : points) {
            const LookedUp looked_up(root, emulator->model(emulator->last_refresh()));
            emu_test::advance_clock(SECOND);
            const uint64_t own = emulator->last_refresh().generation + 1;
            operations.clear();
            requests = 0;
            trigger = n;
            hold_after = point;
            held = false;
            written = -1;
            counting = true;
            const Snapshot tree(c.call, root);
            counting = false;
            emulator->release_hold();
            if (writer.joinable()) {
                writer.join();
            }
            const std::string at = "request " + std::to_string(n) + " (" +
                                   first_operations[static_cast<size_t>(n - 1)] + "), hold after " +
                                   std::to_string(point) + " entries: ";
            if (requests.load() < n) {
                outcome.faults.push_back(at + "the call made only " +
                                         std::to_string(requests.load()) + " requests");
                continue;
            }
            if (!std::equal(operations.begin(), operations.end(), first_operations.begin())) {
                outcome.faults.push_back(at + "the requests before it differ from the call's");
            }
            if (!held.load() || written != 0) {
                outcome.faults.push_back(at + "the second refresh was not held (write " +
                                         std::to_string(written) + ")");
            }
            ++outcome.calls;
            if (!tree) {
                ++outcome.nulls;
                continue;
            }
            std::optional<hypfs_emu::Refresh> refresh;
            for (const uint64_t generation : {own, own + 1}) {
                const auto candidate = emulator->refresh_of(generation);
                if (candidate && candidate->stamp == tree.stamp()) {
                    refresh = candidate;
                }
            }
            if (!refresh) {
                outcome.faults.push_back(at + "a snapshot under stamp " +
                                         std::to_string(tree.stamp()) + " of no refresh");
                continue;
            }
            ++(refresh->generation == own ? outcome.own_refresh : outcome.other_refresh);
            const std::string found = tree.differences(emulator->model(*refresh));
            if (!found.empty()) {
                outcome.faults.push_back(at + "snapshot of refresh " +
                                         std::to_string(refresh->generation) + " differs:\n" +
                                         found);
            }
        }
    }
    printf("%s: %ld requests per call, %zu hold points: %ld calls, %ld null, %ld of the own "
           "refresh, %ld of the second, %zu faults\n",
           c.name, calls_requests, points.size(), outcome.calls, outcome.nulls, outcome.own_refresh,
           outcome.other_refresh, outcome.faults.size());
    std::string shown;
    for (size_t i = 0; i < outcome.faults.size() && i < 10; ++i) {
        shown += outcome.faults[i] + "\n";
    }
    EXPECT_TRUE(outcome.faults.empty()) << outcome.faults.size() << " faults, the first:\n"
                                        << shown;
}

INSTANTIATE_TEST_SUITE_P(
    , EmuSweep,
    ::testing::Values(SweepCase{"lpar_kernel_order", Layout::lpar, CreationOrder::kernel},
                      SweepCase{"lpar_type_reversed", Layout::lpar, CreationOrder::type_reversed},
                      SweepCase{"zvm_kernel_order", Layout::zvm, CreationOrder::kernel},
                      SweepCase{"zvm_type_reversed", Layout::zvm, CreationOrder::type_reversed},
                      SweepCase{"zvm_guests", Layout::zvm, CreationOrder::kernel, Call::zvm}),
    [](const ::testing::TestParamInfo<SweepCase> &param) { return std::string(param.param.name); });

} // namespace
