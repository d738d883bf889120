// SPDX-License-Identifier: MIT
// The library against the emulated filesystem: snapshots of each layout,
// the update stamps, and requests that meet a busy filesystem.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "emu_support.h"
#include "support/child.h"
#include "tree/tree.h"

namespace {

using emu_test::BASE_US;
using emu_test::Tree;
using hypfs_emu::Layout;

constexpr int64_t SECOND = 1000000;

using Model = std::map<std::string, hypfs_emu::Entry>;

// What the library makes of the level at prefix of the model: a CPU is a
// directory below cpus/, a system one below systems/, and a value file that
// is not there reads as the default.
void expect_level(const system_record &record, const Model &model, const std::string &prefix,
                  int32_t level) {
    SCOPED_TRACE(prefix.empty() ? "root" : prefix);
    EXPECT_EQ(record.level, level);
    auto children = [&](const std::string &dir) {
        std::vector<std::string> names;
        if (model.count(prefix + dir) == 0) {
            return std::optional<std::vector<std::string>>();
        }
        const std::string start = prefix + dir + "/";
        for (const auto &[path, entry] : model) {
            if (path.rfind(start, 0) == 0 && entry.directory &&
                path.find('/', start.size()) == std::string::npos) {
                names.push_back(path.substr(start.size()));
            }
        }
        return std::optional(names);
    };
    const auto cpus = children("cpus");
    EXPECT_EQ(record.cpu_count, cpus ? static_cast<int32_t>(cpus->size()) : -1);
    for (int32_t i = 0; cpus && i < record.cpu_count; ++i) {
        const cpu_record &cpu = record.cpus[i];
        const std::string dir = prefix + "cpus/" + cpu.name + "/";
        ASSERT_EQ(model.count(dir.substr(0, dir.size() - 1)), 1U) << cpu.name;
        EXPECT_EQ(cpu.level, level);
        EXPECT_EQ(cpu.type + std::string("\n"), model.at(dir + "type").text);
        auto counter = [&](const char *file) {
            const auto found = model.find(dir + file);
            return found == model.end() ? UINT64_MAX : std::stoull(found->second.text);
        };
        EXPECT_EQ(cpu.mgmtime, counter("mgmtime"));
        EXPECT_EQ(cpu.cputime, counter("cputime"));
        EXPECT_EQ(cpu.onlinetime, counter("onlinetime"));
    }
    const auto systems = children("systems");
    EXPECT_EQ(record.system_count, systems ? static_cast<int32_t>(systems->size()) : -1);
    for (int32_t i = 0; systems && i < record.system_count; ++i) {
        const system_record &system = record.systems[i];
        ASSERT_EQ(model.count(prefix + "systems/" + system.name), 1U) << system.name;
        EXPECT_EQ(system.stamp, 0);
        expect_level(system, model, prefix + "systems/" + system.name + "/", 2);
    }
}

class EmuSnapshot : public ::testing::Test {
  protected:
    void SetUp() override { emu_test::set_clock(BASE_US + SECOND / 3); }
    void TearDown() override { emu_test::use_real_clock(); }
};

struct LayoutCase {
    const char *name;
    Layout layout;
    bool online_time;
};

// Not at the mount point of the mount table (which lists the emulator as
// fuse.s390_hypfs), so every level is 2: the lookup test shows level 1.
TEST_F(EmuSnapshot, EqualsTheModelOfItsRefreshForEachLayout) {
    for (const LayoutCase &c : {LayoutCase{"lpar", Layout::lpar, true},
                                LayoutCase{"lpar, older format", Layout::lpar, false},
                                LayoutCase{"zvm", Layout::zvm, true}}) {
        SCOPED_TRACE(c.name);
        hypfs_emu::Options options;
        options.description = hypfs_emu::make_description(c.layout, 4, 3, 5, 0.3);
        options.description.online_time = c.online_time;
        EMU_MOUNT_OR_SKIP(mounted, options);
        emu_test::advance_clock(SECOND);
        const Tree tree(get_hypervisor_info(mounted->path().c_str()));
        ASSERT_NE(tree, nullptr);
        const hypfs_emu::Refresh refresh = mounted->emulator().last_refresh();
        EXPECT_EQ(refresh.generation, 2U) << "the snapshot's own refresh";
        EXPECT_EQ(tree->stamp, refresh.stamp);
        EXPECT_EQ(tree->stamp, emu_test::clock_now() / SECOND);
        const Model model = mounted->emulator().model(refresh);
        EXPECT_STREQ(tree->name, c.layout == Layout::zvm ? "z/VM Hypervisor" : "LPAR Hypervisor");
        expect_level(*tree, model, "", 2);
        if (c.layout == Layout::zvm) {
            // The documented outcome: guests by name, no CPUs anywhere (the
            // cpus entries are files), no systems below a guest.
            EXPECT_EQ(tree->cpu_count, 0);
            ASSERT_EQ(tree->system_count, 4);
            for (int32_t i = 0; i < tree->system_count; ++i) {
                EXPECT_EQ(std::string(tree->systems[i].name).rfind("GUEST", 0), 0U);
                EXPECT_EQ(tree->systems[i].cpu_count, 0);
                EXPECT_EQ(tree->systems[i].system_count, -1);
            }
        } else {
            EXPECT_EQ(tree->cpu_count, 5);
            ASSERT_EQ(tree->system_count, 4);
            EXPECT_EQ(tree->systems[0].cpu_count, 3);
            EXPECT_EQ(tree->systems[0].system_count, -1);
            EXPECT_EQ(tree->cpus[0].cputime, UINT64_MAX);
        }
    }
}

// Without global authority the root has no cpus/, which fails every walk:
// the request refreshes and then returns null.
TEST_F(EmuSnapshot, LparWithoutAuthorityGivesNull) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar_local));
    emu_test::advance_clock(SECOND);
    EXPECT_EQ(get_hypervisor_info(mounted->path().c_str()), nullptr);
    EXPECT_EQ(mounted->emulator().stats().refreshes, 1U);
}

// As on a real system: the first stamp read cannot open "update" and turns
// the library to modification times for good; no later read tries to open
// it. In a child, with the switch as a new process has it.
TEST_F(EmuSnapshot, StampsComeFromTheModificationTimeOfUpdate) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    hypfs_emu::Emulator &emulator = mounted->emulator();
    const std::string root = mounted->path();
    // The child's checks of the emulator's counters run here, in the parent,
    // which serves the mount: the child reports through its exit status.
    varnok::stamp_from_mtime = false;
    const int first = child::run([&] {
        emu_test::advance_clock(SECOND);
        EXPECT_FALSE(varnok::stamp_from_mtime);
        const Tree tree(get_hypervisor_info(root.c_str()));
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(varnok::stamp_from_mtime);
        struct stat st {};
        ASSERT_EQ(stat((root + "/update").c_str(), &st), 0);
        EXPECT_EQ(tree->stamp, st.st_mtim.tv_sec);
        EXPECT_EQ(tree->stamp, (BASE_US + SECOND) / SECOND);
        emu_test::advance_clock(SECOND);
        const Tree again(get_hypervisor_info(root.c_str()));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->stamp, tree->stamp + 1);
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(emulator.stats().refreshes, 2U);
    EXPECT_EQ(emulator.stats().refused_read_opens, 1U) << "only the first stamp read opens update";
    EXPECT_EQ(emulator.last_refresh().stamp, (BASE_US + 2 * SECOND) / SECOND);
}

// A second request within the second of the first: the write meets EBUSY,
// so the library returns null, and the tree stays that of the first.
TEST_F(EmuSnapshot, SecondRequestWithinOneSecondMeetsBusyAndGivesNull) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    emu_test::set_clock(BASE_US + SECOND + SECOND / 10);
    const Tree first(get_hypervisor_info(mounted->path().c_str()));
    ASSERT_NE(first, nullptr);
    emu_test::set_clock(BASE_US + 2 * SECOND - 1);
    EXPECT_EQ(get_hypervisor_info(mounted->path().c_str()), nullptr);
    EXPECT_EQ(mounted->emulator().stats().busy, 1U);
    EXPECT_EQ(mounted->emulator().last_refresh().generation, 2U);
    emu_test::set_clock(BASE_US + 2 * SECOND);
    const Tree next(get_hypervisor_info(mounted->path().c_str()));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->stamp, first->stamp + 1);
}

// A refresh that another process starts in the middle of a walk removes
// the tree at once and stamps "update" only when its rebuild is done. The
// walk, stopped here on its way to LPAR2 until that refresh has removed the
// tree, meets ENOENT and removed directories from there on: without a guard
// it would miss LPAR2 and LPAR1 and read the old stamp again. The hypervisor
// type, there before the walk, is gone after it (and the directories it
// holds show a link count of 0): the library takes that for the refresh it
// is, and its second attempt meets the removed tree. The result is no
// snapshot rather than one missing two of its three partitions.
TEST_F(EmuSnapshot, RefreshStartedDuringTheWalkGivesNoIncompleteSnapshot) {
    std::mutex lock;
    std::condition_variable changed;
    bool removed = false;
    bool resume = false;
    std::atomic<bool> armed{false};
    std::atomic<bool> pause{false};
    std::thread other;
    std::string root;
    hypfs_emu::Options options = emu_test::small_options(Layout::lpar);
    options.refresh_step_hook = [&](const char *phase, size_t step) {
        if (strcmp(phase, "create") == 0 && step == 0 && pause.exchange(false)) {
            std::unique_lock hold(lock);
            removed = true;
            changed.notify_all();
            EXPECT_TRUE(changed.wait_for(hold, emu_test::HOOK_LIMIT, [&] { return resume; }))
                << "gave up waiting for resume";
        }
    };
    options.lookup_hook = [&](const char *name) {
        if (strcmp(name, "LPAR2") == 0 && armed.exchange(false)) {
            emu_test::advance_clock(SECOND);
            pause = true;
            other = std::thread([&] { EXPECT_EQ(emu_test::write_update(root), 0); });
            std::unique_lock hold(lock);
            EXPECT_TRUE(changed.wait_for(hold, emu_test::HOOK_LIMIT, [&] { return removed; }))
                << "gave up waiting for removed";
        }
    };
    EMU_MOUNT_OR_SKIP(mounted, options);
    root = mounted->path();
    emu_test::advance_clock(SECOND);
    armed = true;
    const Tree tree(get_hypervisor_info(root.c_str()));
    {
        const std::lock_guard hold(lock);
        resume = true;
    }
    changed.notify_all();
    if (other.joinable()) {
        other.join();
    }
    ASSERT_FALSE(armed.load()) << "the walk did not come to LPAR2";
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(mounted->emulator().last_refresh().generation, 3U);

    // Once the refresh is done, the next request gets the whole new tree.
    emu_test::advance_clock(SECOND);
    const Tree next(get_hypervisor_info(root.c_str()));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->stamp, emu_test::clock_now() / SECOND);
    EXPECT_EQ(next->system_count, 3);
    EXPECT_STRNE(next->name, "unknown");
}

// The snapshot tool meets the same: a refresh made just before it, in the
// emulator's fixed second, makes its one request fail (--no-wait: no retry
// in the next second); it names the cause and exits with status 1. Its
// diagnosis asks once more, to tell a refusal from a request that fails, and
// is refused too: two refused requests, no refresh. The tool runs on the
// emulator's clock, through the test clock of the tool tests.
TEST_F(EmuSnapshot, ToolWithinTheSecondOfAnotherRefresh) {
    const char *tool = getenv("VARNOK_SNAPSHOT_TOOL");
    if (tool == nullptr || *tool == '\0') {
        GTEST_SKIP() << "the snapshot tool is not built";
    }
#ifdef VARNOK_CLOCK_SHIM
    const char *shim = VARNOK_CLOCK_SHIM;
    const char *first = VARNOK_PRELOAD_FIRST;
#else
    GTEST_SKIP() << "the test clock is not built";
    const char *shim = "";
    const char *first = "";
#endif
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    emu_test::advance_clock(SECOND);
    ASSERT_EQ(emu_test::write_update(mounted->path()), 0);
    const std::string preload =
        first != nullptr && *first != '\0' ? std::string(first) + ":" + shim : std::string(shim);
    const std::string command = "LD_PRELOAD='" + preload + "' VARNOK_FAKE_CLOCK=" +
                                std::to_string(emu_test::clock_now() / SECOND) + " " + tool +
                                " --no-wait " + mounted->path() + " 2>&1";
    FILE *output = popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, output) != nullptr) {
        text += buffer;
    }
    const int status = pclose(output);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("the refresh was refused"), std::string::npos) << text;
    EXPECT_EQ(mounted->emulator().stats().busy, 2U);
    EXPECT_EQ(mounted->emulator().last_refresh().generation, 2U);
}

// Run by mount_table.sh: in a private mount namespace whose mount table
// lists the given directory with type s390_hypfs, the lookup finds the
// emulator mounted there, and the root's records are level 1.
TEST_F(EmuSnapshot, MountTableLookupFindsTheEmulator) {
    const char *listed = getenv("VARNOK_EMU_LISTED_MOUNT");
    if (listed == nullptr) {
        GTEST_SKIP() << "needs the fixture mount table of mount_table.sh";
    }
    hypfs_emu::Options options = emu_test::small_options(Layout::lpar);
    options.clock = emu_test::clock_now;
    std::string why;
    auto emulator = hypfs_emu::Emulator::mount(listed, options, &why);
    ASSERT_NE(emulator, nullptr) << why;
    EXPECT_STREQ(get_hypervisor_rootpath(), listed);
    emu_test::advance_clock(SECOND);
    const Tree tree(get_hypervisor_info(get_hypervisor_rootpath()));
    ASSERT_NE(tree, nullptr);
    const Model model = emulator->model(emulator->last_refresh());
    EXPECT_EQ(tree->level, LEVEL_HYPERVISOR);
    ASSERT_GT(tree->cpu_count, 0);
    EXPECT_EQ(tree->cpus[0].level, LEVEL_HYPERVISOR);
    ASSERT_GT(tree->system_count, 0);
    EXPECT_EQ(tree->systems[0].level, LEVEL_SYSTEM);
    expect_level(*tree, model, "", LEVEL_HYPERVISOR);
}

} // namespace
