// SPDX-License-Identifier: MIT
// The emulator against the facts of the kernel's filesystem, through plain
// system calls. docs/EMULATOR.md maps each fact to its test here.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "emu_support.h"
#include "support/child.h"

namespace {

using emu_test::BASE_US;
using hypfs_emu::Layout;

// The shared clock counts in microseconds, while the update file is stamped and a repeated write
// refused by whole seconds, so the tests move the clock in multiples and fractions of this.
constexpr int64_t SECOND = 1000000;

// What walk() notes of one entry: fields of its lstat and, for a data file, the text read from it.
// The text stays empty for directories and for the update file. walk() fills this by position, so
// the order of the members matters.
struct Listed {
    mode_t mode = 0;
    ino_t ino = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    std::string text;
};

// Every entry below root by relative path ("" for the root itself),
// directories with a trailing "/".
void walk(const std::string &root, const std::string &relative,
          std::map<std::string, Listed> *out) {
    // The root is passed as an empty relative path and must not get a trailing slash of its own,
    // hence the two cases.
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st {};
    // ASSERT_EQ needs a function returning void, which is why the tree comes back through out. A
    // failure leaves only this call: the caller's loop goes on with the next name, and the tree is
    // then incomplete.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
    Listed listed{st.st_mode, st.st_ino, st.st_uid, st.st_gid, st.st_size, {}};
    if (!S_ISDIR(st.st_mode)) {
        // The update file refuses to be opened for reading. Reading it here would store an error
        // text as its contents.
        if (relative != "update") {
            listed.text = emu_test::read_text(path);
        }
        (*out)[relative] = listed;
        return;
    }
    (*out)[relative.empty() ? "" : relative + "/"] = listed;
    DIR *dir = opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    std::vector<std::string> names;
    // The names are gathered and the handle closed before going deeper, so only one directory is
    // open at a time. Without skipping "." and ".." the recursion would never end.
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string &name : names) {
        walk(root, relative.empty() ? name : relative + "/" + name, out);
    }
}

// Returns whatever was collected even if a check failed on the way, so callers compare the size or
// the set of paths before they rely on single entries.
std::map<std::string, Listed> walk(const std::string &root) {
    std::map<std::string, Listed> tree;
    walk(root, "", &tree);
    return tree;
}

// The names in a directory, including "." and "..", sorted because readdir promises no order. If
// the directory cannot be opened, the result is one element with the error text, so a comparison
// fails with a readable reason instead of looking like an empty directory.
std::vector<std::string> list(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return {std::string("<") + strerror(errno) + ">"};
    }
    while (const dirent *entry = readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Opens and closes at once without reading or writing; 0 or the errno of the open. O_CLOEXEC keeps
// the descriptor out of child programs such as the shell started by system().
int open_error(const std::string &path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return errno;
}

class EmuFacts : public ::testing::Test {
  protected:
    // Starting in the middle of a second leaves room on both sides: adding SECOND lands in the
    // next second, and anything below half of it stays in this one. The clock is shared by the
    // whole process, so TearDown must give the real one back to later tests.
    void SetUp() override { emu_test::set_clock(BASE_US + SECOND / 2); }
    void TearDown() override { emu_test::use_real_clock(); }
};

// A description small enough to write down every path of its tree. lpar_paths() and zvm_paths()
// repeat its names and CPU numbers by hand, so a change here needs the same change there. CPU 17
// beside CPU 0 shows that directories are named by the CPU's number, not by its position.
hypfs_emu::Description tiny(Layout layout) {
    hypfs_emu::Description d;
    d.layout = layout;
    if (layout == Layout::zvm) {
        // Two CPUs for the machine and one for the guest, so that the two "count" files checked
        // later must differ: "2" and "1".
        d.cpus = {{0, "CP", 0.5}, {1, "CP", 0.5}};
        d.systems = {{"LINUX1", {{0, "CP", 0.3}}, {}}};
    } else {
        d.cpus = {{0, "CP", 0.5}, {17, "IFL", 0.25}};
        d.systems = {{"PROD", {{0, "CP", 0.3}, {1, "ZIIP", 0.1}}, {}},
                     {"TEST", {{5, "IFL", 0.2}}, {}}};
    }
    return d;
}

// One mount to check: the layout, whether partitions' CPUs have an onlinetime file, the exact text
// of hyp/type with its newline, and the complete list of expected paths.
struct LayoutCase {
    const char *name;
    Layout layout;
    bool online_time;
    const char *hypervisor;
    std::vector<std::string> paths;
};

// The files of a CPU below a partition. The machine's own CPUs under the root's cpus/ have only
// type and mgmtime.
const std::vector<std::string> PARTITION_CPU = {"type", "mgmtime", "cputime", "onlinetime"};

// Expected paths for tiny() in the partition layouts. Without global the root's cpus/ and the
// partition TEST are absent, leaving only PROD; without online each partition CPU lacks one file.
// That makes 31 paths with both, 28 without online and 17 without global. The order is of no
// account, as the test puts them into a set.
std::vector<std::string> lpar_paths(bool global, bool online) {
    std::vector<std::string> paths = {"", "update", "hyp/", "hyp/type", "systems/"};
    if (global) {
        for (const char *cpu : {"cpus/0/", "cpus/17/"}) {
            paths.push_back(cpu);
            paths.push_back(std::string(cpu) + "type");
            paths.push_back(std::string(cpu) + "mgmtime");
        }
        paths.emplace_back("cpus/");
    }
    std::vector<std::pair<std::string, std::string>> cpus = {{"PROD", "0"}, {"PROD", "1"}};
    if (global) {
        cpus.emplace_back("TEST", "5");
        paths.emplace_back("systems/TEST/");
        paths.emplace_back("systems/TEST/cpus/");
    }
    paths.emplace_back("systems/PROD/");
    paths.emplace_back("systems/PROD/cpus/");
    for (const auto &[system, cpu] : cpus) {
        const std::string dir = "systems/" + system + "/cpus/" + cpu + "/";
        paths.push_back(dir);
        for (const std::string &file : PARTITION_CPU) {
            if (online || file != "onlinetime") {
                paths.push_back(dir + file);
            }
        }
    }
    return paths;
}

// Expected paths for tiny() in the z/VM layout: 9 fixed ones, then 3 group directories with 7, 4
// and 6 files, 29 in all. Here CPUs appear only as counts, without a directory for each.
std::vector<std::string> zvm_paths() {
    std::vector<std::string> paths = {
        "",         "update",          "hyp/",
        "hyp/type", "cpus/",           "cpus/count",
        "systems/", "systems/LINUX1/", "systems/LINUX1/onlinetime_us"};
    const std::map<std::string, std::vector<std::string>> groups = {
        {"cpus",
         {"cputime_us", "capped", "dedicated", "count", "weight_min", "weight_max", "weight_cur"}},
        {"mem", {"min_KiB", "max_KiB", "used_KiB", "share_KiB"}},
        {"samples", {"cpu_using", "cpu_delay", "mem_delay", "idle", "other", "total"}}};
    for (const auto &[group, files] : groups) {
        paths.push_back("systems/LINUX1/" + group + "/");
        for (const std::string &file : files) {
            paths.push_back("systems/LINUX1/" + group + "/" + file);
        }
    }
    return paths;
}

// The layouts, file modes, owners, sizes and value forms of a mount.
TEST_F(EmuFacts, TreeOfEachLayoutWithModesOwnersSizesAndValues) {
    const std::vector<LayoutCase> cases = {
        {"lpar", Layout::lpar, true, "LPAR Hypervisor\n", lpar_paths(true, true)},
        {"lpar, older format", Layout::lpar, false, "LPAR Hypervisor\n", lpar_paths(true, false)},
        {"lpar without authority", Layout::lpar_local, true, "LPAR Hypervisor\n",
         lpar_paths(false, true)},
        {"zvm", Layout::zvm, true, "z/VM Hypervisor\n", zvm_paths()},
    };
    // Used with regex_match, which must cover the whole text: "0\n" passes, while "-1\n", "0.5\n"
    // or a number without its newline does not.
    const std::regex number("[0-9]+\n");
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        hypfs_emu::Options options;
        options.description = tiny(c.layout);
        options.description.online_time = c.online_time;
        // Two different numbers, so that an exchanged uid and gid would show.
        options.uid = 4242;
        options.gid = 4343;
        // The mount belongs to this pass of the loop and is gone before the next one starts. Where
        // mounting is not possible the macro returns from the whole test, not just from this pass.
        EMU_MOUNT_OR_SKIP(mounted, options);
        const auto tree = walk(mounted->path());
        std::set<std::string> expected(c.paths.begin(), c.paths.end());
        std::set<std::string> seen;
        for (const auto &[path, listed] : tree) {
            seen.insert(path);
        }
        // Comparing whole sets reports a surplus entry as well as a missing one.
        EXPECT_EQ(seen, expected);
        for (const auto &[path, listed] : tree) {
            SCOPED_TRACE(path);
            EXPECT_EQ(listed.uid, 4242U);
            EXPECT_EQ(listed.gid, 4343U);
            // The root must be handled first: its path is empty, and back() on an empty string is
            // undefined.
            if (path.empty()) {
                EXPECT_EQ(listed.mode, S_IFDIR | 0755);
                EXPECT_EQ(listed.size, 0);
            } else if (path.back() == '/') {
                EXPECT_EQ(listed.mode, S_IFDIR | 0550);
                EXPECT_EQ(listed.size, 0);
            } else if (path == "update") {
                EXPECT_EQ(listed.mode, S_IFREG | 0220);
                EXPECT_EQ(listed.size, 0);
            } else {
                EXPECT_EQ(listed.mode, S_IFREG | 0440);
                // The size reported before the file is opened must be the exact length of the text
                // with its newline, so 4 for "IFL\n".
                EXPECT_EQ(listed.size, static_cast<off_t>(listed.text.size()));
                ASSERT_FALSE(listed.text.empty());
                EXPECT_EQ(listed.text.back(), '\n');
                // Among the expected paths only hyp/type and the CPUs' type files contain "type",
                // and those hold words; every other data file must be a number.
                if (path.find("type") == std::string::npos) {
                    EXPECT_TRUE(std::regex_match(listed.text, number)) << listed.text;
                }
            }
        }
        EXPECT_EQ(tree.at("hyp/type").text, c.hypervisor);
        // The variant without authority has no root cpus/, so looking up cpus/17/type there would
        // throw.
        if (c.layout == Layout::lpar) {
            EXPECT_EQ(tree.at("cpus/17/type").text, "IFL\n");
            EXPECT_EQ(tree.at("systems/PROD/cpus/1/type").text, "ZIIP\n");
        }
        if (c.layout == Layout::zvm) {
            EXPECT_EQ(tree.at("cpus/count").text, "2\n");
            EXPECT_EQ(tree.at("systems/LINUX1/cpus/count").text, "1\n");
        }
    }
}

TEST_F(EmuFacts, UpdateRefusesEveryReadOpenEvenForRoot) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    const std::string update = mounted->at("update");
    EXPECT_EQ(open_error(update, O_RDONLY), EACCES);
    EXPECT_EQ(open_error(update, O_RDWR), EACCES);
    EXPECT_EQ(open_error(update, O_WRONLY), 0);
    // Both refused opens are counted, O_RDWR because it includes reading; the write-only open is
    // not.
    EXPECT_EQ(mounted->emulator().stats().refused_read_opens, 2U);
    struct stat st {};
    ASSERT_EQ(stat(update.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Root passes the kernel's check of the mode bits, so only a run as root shows that the
    // refusal does not rest on mode 0220 alone. All checks have run by now; the skip just marks
    // the weaker result.
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: the refusal was seen, but not for root";
    }
}

TEST_F(EmuFacts, DataFilesRefuseOpensForWriting) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    for (const char *file : {"hyp/type", "systems/LPAR1/cpus/0/cputime"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(open_error(mounted->at(file), O_WRONLY), EACCES);
        EXPECT_EQ(open_error(mounted->at(file), O_RDWR), EACCES);
        // Truncation must not slip through by another way than the plain open for writing; it gets
        // the same error.
        EXPECT_EQ(open_error(mounted->at(file), O_WRONLY | O_TRUNC), EACCES);
        EXPECT_EQ(open_error(mounted->at(file), O_RDONLY), 0);
    }
}

// The modes hold for other users: the kernel checks them (the mount asks it
// to), and the owner comes from the uid= and gid= options.
TEST_F(EmuFacts, ModesHoldForOtherUsersAndTheOwnerOptionsGrantAccess) {
    for (const bool owner : {false, true}) {
        SCOPED_TRACE(owner ? "owned by the child's uid" : "owned by root");
        hypfs_emu::Options options = emu_test::small_options(Layout::lpar);
        options.uid = owner ? child::UNPRIVILEGED_ID : 0;
        options.gid = owner ? child::UNPRIVILEGED_ID : 0;
        EMU_MOUNT_OR_SKIP(mounted, options);
        const std::string root = mounted->path();
        // The modes 0440, 0550 and 0220 give nothing to others, so with root as owner each access
        // fails, while the owning uid gets through. Reading update is refused in both passes.
        const int expected = owner ? 0 : EACCES;
        EXPECT_EQ(child::run_unprivileged([&] {
                      EXPECT_EQ(open_error(root + "/hyp/type", O_RDONLY), expected);
                      EXPECT_EQ(open_error(root + "/systems", O_RDONLY | O_DIRECTORY), expected);
                      // The clock has not moved since the mount, yet this write may succeed,
                      // because the mount does not count as a refresh.
                      EXPECT_EQ(emu_test::write_update(root), expected);
                      EXPECT_EQ(open_error(root + "/update", O_RDONLY), EACCES);
                  }),
                  0);
    }
}

TEST_F(EmuFacts, WriteOfAnyLengthRefreshesAndReturnsItsCount) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    uint64_t generation = mounted->emulator().last_refresh().generation;
    for (const size_t length : {size_t{1}, size_t{13}, size_t{100000}}) {
        SCOPED_TRACE(length);
        // Each write needs a second of its own, or it would be refused with EBUSY.
        emu_test::advance_clock(SECOND);
        const std::string text(length, 'x');
        const int fd = open(mounted->at("update").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // One write must be one refresh whatever its length: the count returned is the full
        // length, and the generation goes up by exactly one, even for 100000 bytes.
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(length));
        close(fd);
        EXPECT_EQ(mounted->emulator().last_refresh().generation, ++generation);
    }
    emu_test::advance_clock(SECOND);
    // The shell opens the target of ">" with O_TRUNC, so this also shows that truncating the
    // update file on open is accepted.
    EXPECT_EQ(system(("echo 1 > " + mounted->at("update")).c_str()), 0);
    EXPECT_EQ(mounted->emulator().last_refresh().generation, ++generation);
}

// A refresh removes every entry but "update" and builds the tree anew: the
// same paths with new inode numbers and new values; the update file keeps
// its inode and takes the refresh second as all three times.
TEST_F(EmuFacts, RefreshRebuildsTheTreeWithNewInodesAndStampsUpdate) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    const auto before = walk(mounted->path());
    // From 1800000000.5 s the clock goes to 1800000002.75 s. The stamp checked below must then be
    // 1800000002 with 0 nanoseconds: the fraction is cut off, not rounded.
    emu_test::advance_clock(2 * SECOND + SECOND / 4);
    ASSERT_EQ(emu_test::write_update(mounted->path()), 0);
    const auto after = walk(mounted->path());
    // Equal sizes together with every old path being found again prove that the two sets of paths
    // are the same.
    ASSERT_EQ(before.size(), after.size());
    for (const auto &[path, listed] : before) {
        SCOPED_TRACE(path);
        ASSERT_EQ(after.count(path), 1U);
        if (path.empty() || path == "update") {
            EXPECT_EQ(after.at(path).ino, listed.ino);
        } else {
            EXPECT_NE(after.at(path).ino, listed.ino);
        }
    }
    const std::string cputime = "systems/LPAR1/cpus/0/cputime";
    EXPECT_GT(std::stoull(after.at(cputime).text), std::stoull(before.at(cputime).text));
    struct stat st {};
    ASSERT_EQ(stat(mounted->at("update").c_str(), &st), 0);
    const time_t second = static_cast<time_t>(emu_test::clock_now() / SECOND);
    EXPECT_EQ(st.st_mtim.tv_sec, second);
    EXPECT_EQ(st.st_atim.tv_sec, second);
    EXPECT_EQ(st.st_ctim.tv_sec, second);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
}

// The stamp is the second in which the rebuild ends, not the one it began in.
TEST_F(EmuFacts, StampIsTakenWhenTheRebuildIsDone) {
    hypfs_emu::Options options = emu_test::small_options(Layout::lpar);
    // Step 0 of the "create" phase comes once in a refresh, after the old tree is removed, so the
    // clock moves by half a second in the middle of the rebuild.
    options.refresh_step_hook = [](const char *phase, size_t step) {
        if (strcmp(phase, "create") == 0 && step == 0) {
            emu_test::advance_clock(SECOND / 2);
        }
    };
    emu_test::set_clock(BASE_US + SECOND * 7 / 10);
    EMU_MOUNT_OR_SKIP(mounted, options);
    // Set to a fixed value, whatever the hook may have added during the mount. The refresh starts
    // at 1.7 s after BASE_US and the hook takes it to 2.2 s, so the stamp must show second 2,
    // while last_refresh().time_us keeps the start at 1.7 s.
    emu_test::set_clock(BASE_US + SECOND + SECOND * 7 / 10);
    ASSERT_EQ(emu_test::write_update(mounted->path()), 0);
    struct stat st {};
    ASSERT_EQ(stat(mounted->at("update").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, BASE_US / SECOND + 2);
    EXPECT_EQ(mounted->emulator().last_refresh().time_us, BASE_US + SECOND + SECOND * 7 / 10);
}

TEST_F(EmuFacts, SecondWriteWithinTheSameSecondIsBusyAndChangesNothing) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    // The mount stamps the update file but does not count as a refresh:
    // the first write is accepted even in the mount's second.
    ASSERT_EQ(emu_test::write_update(mounted->path()), 0);
    const auto before = walk(mounted->path());
    // The last microsecond of the second in which the first write was accepted. One microsecond
    // later, at BASE_US + SECOND, a write is accepted again: what counts is the number of the
    // second, not the time elapsed.
    emu_test::set_clock(BASE_US + SECOND - 1);
    EXPECT_EQ(emu_test::write_update(mounted->path()), EBUSY);
    EXPECT_EQ(mounted->emulator().stats().busy, 1U);
    // The mount built generation 1 and the accepted write generation 2; the refused one adds
    // nothing.
    EXPECT_EQ(mounted->emulator().last_refresh().generation, 2U);
    const auto after = walk(mounted->path());
    ASSERT_EQ(before.size(), after.size());
    for (const auto &[path, listed] : before) {
        EXPECT_EQ(after.at(path).ino, listed.ino) << path;
        EXPECT_EQ(after.at(path).text, listed.text) << path;
    }
    emu_test::set_clock(BASE_US + SECOND);
    EXPECT_EQ(emu_test::write_update(mounted->path()), 0);
}

// A refresh that fails (the hypervisor call, an allocation, the z/VM size
// query) leaves only "update", whose times stay; the next one rebuilds.
TEST_F(EmuFacts, FailedRefreshLeavesOnlyUpdateWithItsOldStamp) {
    for (const int error : {ENOSYS, ENOMEM, EACCES}) {
        SCOPED_TRACE(strerror(error));
        EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::zvm));
        struct stat before {};
        ASSERT_EQ(stat(mounted->at("update").c_str(), &before), 0);
        // Holds for one refresh only, so the second write below goes through without resetting
        // anything.
        mounted->emulator().fail_next_refresh(error);
        emu_test::advance_clock(SECOND);
        EXPECT_EQ(emu_test::write_update(mounted->path()), error);
        EXPECT_EQ(list(mounted->path()), (std::vector<std::string>{".", "..", "update"}));
        struct stat after {};
        ASSERT_EQ(stat(mounted->at("update").c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        // Still the same second as the failed write: a failed refresh leaves the old stamp and so
        // does not use up its second.
        EXPECT_EQ(emu_test::write_update(mounted->path()), 0);
        EXPECT_EQ(emu_test::read_text(mounted->at("hyp/type")), "z/VM Hypervisor\n");
    }
}

TEST_F(EmuFacts, OpenFileKeepsTheValueOfItsOpen) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    const std::string path = mounted->at("systems/LPAR2/cpus/1/cputime");
    const std::string old_text = emu_test::read_text(path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The refresh removes the file behind fd and gives every counter a later value. The read
    // through fd must still return the text fixed at its open, while the path now leads to the new
    // file.
    emu_test::advance_clock(5 * SECOND);
    ASSERT_EQ(emu_test::write_update(mounted->path()), 0);
    char buffer[64] = {};
    const ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    // A failed read gives -1, which must not be turned into a huge length; it becomes an empty
    // string and the comparison fails cleanly.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), old_text);
    EXPECT_NE(emu_test::read_text(path), old_text);
}

// Stopped half-way through removing the old tree: lookups and listings go
// on and show the half-removed tree, while an open of a data file waits for
// the end of the refresh and then copies the value of the inode it found.
TEST_F(EmuFacts, ListingsGoOnDuringARefreshWhileOpensWait) {
    // lock guards paused and resume, through which the hook and the test thread take turns. The
    // hook refers to these locals, so they are declared before the mount and outlive it.
    std::mutex lock;
    std::condition_variable changed;
    bool paused = false;
    bool resume = false;
    hypfs_emu::Options options = emu_test::small_options(Layout::lpar);
    options.refresh_step_hook = [&](const char *phase, size_t step) {
        // Steps count from 0, so six entries are gone here: hyp/type, hyp, the two files of
        // cpus/3, that directory, and cpus/2/mgmtime.
        if (strcmp(phase, "remove") == 0 && step == 5) {
            std::unique_lock hold(lock);
            paused = true;
            changed.notify_all();
            // Waiting releases the lock, so the test thread can set resume. The predicate covers a
            // wake-up without cause and a resume that came early; the limit turns a hang into a
            // failure.
            EXPECT_TRUE(changed.wait_for(hold, emu_test::HOOK_LIMIT, [&] { return resume; }))
                << "gave up waiting for resume";
        }
    };
    EMU_MOUNT_OR_SKIP(mounted, options);
    const std::string root = mounted->path();
    const std::string old_mgmtime = emu_test::read_text(root + "/cpus/0/mgmtime");
    emu_test::advance_clock(3 * SECOND);

    // -1 means that the write has not returned; write_update gives 0 or a positive errno.
    std::atomic<int> written{-1};
    // The write returns only when the refresh is over, so it needs a thread of its own while this
    // one looks at the half-removed tree.
    std::thread writer([&] { written = emu_test::write_update(root); });
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, emu_test::HOOK_LIMIT, [&] { return paused; }))
            << "gave up waiting for paused";
    }
    // Removed last created first: hyp/type and hyp, then the root's CPU 3
    // with its files, and the first of CPU 2's files.
    EXPECT_EQ(list(root), (std::vector<std::string>{".", "..", "cpus", "systems", "update"}));
    EXPECT_EQ(list(root + "/cpus"), (std::vector<std::string>{".", "..", "0", "1", "2"}));
    EXPECT_EQ(list(root + "/cpus/2"), (std::vector<std::string>{".", "..", "type"}));
    struct stat st {};
    EXPECT_EQ(stat((root + "/cpus/3").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);

    std::atomic<bool> opened{false};
    std::string opened_text;
    // opened_text is a plain string, so the test thread reads it only after join(); until then it
    // looks at the atomic flag alone.
    std::thread opener([&] {
        opened_text = emu_test::read_text(root + "/cpus/0/mgmtime");
        opened = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + emu_test::HOOK_LIMIT;
    // Waits until the emulator itself reports a waiting open. Without this, opened being false
    // could just mean that the thread had not got that far.
    while (mounted->emulator().stats().waited_opens == 0 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    EXPECT_EQ(mounted->emulator().stats().waited_opens, 1U);
    EXPECT_FALSE(opened.load());
    EXPECT_EQ(written.load(), -1);
    {
        // Set under the lock, so that the change cannot fall between the hook's check of resume
        // and its going to sleep, where the notification would be lost.
        const std::lock_guard hold(lock);
        resume = true;
    }
    changed.notify_all();
    writer.join();
    opener.join();
    EXPECT_EQ(written.load(), 0);
    // cpus/0 was still in place when the opener looked it up. Its inode was removed while the open
    // waited, and the open must still deliver that inode's value rather than the new one.
    EXPECT_EQ(opened_text, old_mgmtime);
    EXPECT_NE(emu_test::read_text(root + "/cpus/0/mgmtime"), old_mgmtime);
}

// A refresh rebuilds in the kernel's order: an LPAR tree its systems, then
// the root's CPUs, then hyp/type last; a z/VM tree hyp/type first, then the
// CPU count, then the guests. The other order moves hyp/ and hyp/type to the
// other end. Shown by stopping a refresh after each number of new entries and
// noting when each marker appears first; each appears after the one before
// it, and the last with the last entry.
TEST_F(EmuFacts, RefreshCreatesInTheKernelsOrderOrTheOther) {
    using hypfs_emu::CreationOrder;
    // Sections are marked by their first and last entries, so the order of the markers also shows
    // that the systems are complete before the CPUs begin.
    const std::vector<std::string> lpar = {"systems", "systems/LPAR3/cpus/1/onlinetime", "cpus",
                                           "cpus/3/mgmtime"};
    const std::vector<std::string> zvm = {"cpus/count", "systems", "systems/GUEST3/samples/total"};
    // Takes the list by value, so the same base list can serve both orders.
    auto with_type = [](std::vector<std::string> markers, bool first) {
        markers.insert(first ? markers.begin() : markers.end(), "hyp/type");
        return markers;
    };
    const struct {
        const char *name;
        Layout layout;
        CreationOrder order;
        std::vector<std::string> markers; // in the order they must appear
    } cases[] = {
        {"lpar, kernel", Layout::lpar, CreationOrder::kernel, with_type(lpar, false)},
        {"lpar, reversed", Layout::lpar, CreationOrder::type_reversed, with_type(lpar, true)},
        {"zvm, kernel", Layout::zvm, CreationOrder::kernel, with_type(zvm, true)},
        {"zvm, reversed", Layout::zvm, CreationOrder::type_reversed, with_type(zvm, false)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hypfs_emu::Options options = emu_test::small_options(c.layout);
        options.creation_order = c.order;
        EMU_MOUNT_OR_SKIP(mounted, options);
        hypfs_emu::Emulator &emulator = mounted->emulator();
        const size_t total = emulator.model(emulator.last_refresh()).size();
        std::map<std::string, size_t> first_seen;
        // Runs from nothing created up to the complete tree, with one full refresh for each
        // number, each in its own second to avoid EBUSY.
        for (size_t created = 0; created <= total; ++created) {
            emu_test::advance_clock(SECOND);
            // The hold must be set before the writer starts, or the refresh could run past the
            // point.
            emulator.hold_next_refresh(created);
            std::thread writer([&] { EXPECT_EQ(emu_test::write_update(mounted->path()), 0); });
            EXPECT_TRUE(emulator.wait_for_hold(emu_test::HOOK_LIMIT)) << created;
            for (const std::string &marker : c.markers) {
                struct stat st {};
                if (stat(mounted->at(marker).c_str(), &st) == 0) {
                    // emplace does not overwrite, so the first number at which the marker was seen
                    // stays.
                    first_seen.emplace(marker, created);
                }
            }
            // The writer is blocked until the hold is released, so joining it first would never
            // return.
            emulator.release_hold();
            writer.join();
        }
        // Must stop the test here: operator[] below would quietly insert 0 for a marker that never
        // appeared.
        ASSERT_EQ(first_seen.size(), c.markers.size());
        for (size_t i = 1; i < c.markers.size(); ++i) {
            EXPECT_LT(first_seen[c.markers[i - 1]], first_seen[c.markers[i]]) << c.markers[i];
        }
        EXPECT_EQ(first_seen[c.markers.back()], total);
    }
}

// A handle on a removed directory lists only "." and ".." and shows a link
// count of 0; the root is never removed, and its handle lists the new
// entries.
TEST_F(EmuFacts, DirectoryHandlesHeldAcrossARefresh) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    DIR *cpus = opendir(mounted->at("systems/LPAR1/cpus").c_str());
    DIR *root = opendir(mounted->path().c_str());
    ASSERT_NE(cpus, nullptr);
    ASSERT_NE(root, nullptr);
    emu_test::advance_clock(SECOND);
    ASSERT_EQ(emu_test::write_update(mounted->path()), 0);
    auto names = [](DIR *dir) {
        std::set<std::string> seen;
        // Starts the listing over, so that the handle shows the directory as it is now and not
        // names read earlier.
        rewinddir(dir);
        while (const dirent *entry = readdir(dir)) {
            seen.insert(entry->d_name);
        }
        return seen;
    };
    EXPECT_EQ(names(cpus), (std::set<std::string>{".", ".."}));
    EXPECT_EQ(names(root), (std::set<std::string>{".", "..", "cpus", "hyp", "systems", "update"}));
    // The removed directory's link count is 0, the root's is not.
    struct stat st {};
    // Asked through the handle, because the path already leads to the new directory.
    ASSERT_EQ(fstat(dirfd(cpus), &st), 0);
    EXPECT_EQ(st.st_nlink, 0U);
    ASSERT_EQ(fstat(dirfd(root), &st), 0);
    EXPECT_GT(st.st_nlink, 0U);
    closedir(cpus);
    closedir(root);
}

TEST_F(EmuFacts, DataFilesCannotSeek) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    const int fd = open(mounted->at("hyp/type").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[64] = {};
    EXPECT_EQ(lseek(fd, 1, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(pread(fd, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    // The failed seeks have moved nothing, so the read starts at the beginning: 15 characters and
    // the newline. The zeroed, larger buffer ends the string for the comparison.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 16);
    EXPECT_STREQ(buffer, "LPAR Hypervisor\n");
    close(fd);
}

TEST_F(EmuFacts, NamesUpTo255AndStatfs) {
    EMU_MOUNT_OR_SKIP(mounted, emu_test::small_options(Layout::lpar));
    struct stat st {};
    // 256 characters fail on their length alone; 255 pass that check and fail only because there
    // is no such entry.
    EXPECT_EQ(stat(mounted->at(std::string(256, 'a')).c_str(), &st), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(stat(mounted->at(std::string(255, 'a')).c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    struct statfs fs {};
    ASSERT_EQ(statfs(mounted->path().c_str(), &fs), 0);
    EXPECT_EQ(fs.f_bsize, 4096);
    EXPECT_EQ(fs.f_namelen, 255);
    // The type is FUSE's own; the kernel's filesystem reports 0x687970.
    EXPECT_EQ(fs.f_type, 0x65735546);
}

TEST_F(EmuFacts, MountTableShowsTheSourceAndSubtype) {
    hypfs_emu::Options options = emu_test::small_options(Layout::lpar);
    EMU_MOUNT_OR_SKIP(mounted, options);
    std::ifstream mounts("/proc/self/mounts");
    std::string source;
    std::string directory;
    std::string type;
    std::string rest;
    bool found = false;
    // The first three fields are split at blanks, and getline takes the rest of the line so that
    // the next round starts at a new entry. FUSE shows a subtype as "fuse." followed by its name.
    while (mounts >> source >> directory >> type && std::getline(mounts, rest)) {
        if (directory == mounted->path()) {
            found = true;
            EXPECT_EQ(source, "none");
            EXPECT_EQ(type, "fuse.s390_hypfs");
        }
    }
    EXPECT_TRUE(found);
}

TEST(EmuDescription, ParsesFilesAndRejectsWhatTheKernelCannotShow) {
    hypfs_emu::Description d;
    std::string error;
    ASSERT_TRUE(hypfs_emu::parse_description("layout zvm\ncpu 0 CP 0.5\n# guests\nsystem LINUX1\n"
                                             "cpu 0 CP 0.25\ncpu 1 CP 1\n",
                                             &d, &error))
        << error;
    // A cpu line before the first system belongs to the machine and a later one to the system
    // above it, hence one CPU here and two for LINUX1. The comment line is skipped.
    EXPECT_EQ(d.layout, Layout::zvm);
    ASSERT_EQ(d.systems.size(), 1U);
    EXPECT_EQ(d.systems[0].cpus.size(), 2U);
    EXPECT_EQ(d.cpus.size(), 1U);
    // Among these are a name of nine characters, a system given twice, a load of 1.5 where 1 was
    // accepted above, and one CPU number with two types.
    for (const char *bad :
         {"system NINECHARS\n", "system A\nsystem A\n", "cpu 0 CP 1.5\n",
          "cpu 1 CP 0.1\ncpu 1 IFL 0.1\n", "layout vm\n", "cpus 3\n", "layout lpar-local\n"}) {
        EXPECT_FALSE(hypfs_emu::parse_description(bad, &d, &error)) << bad;
    }
}

} // namespace
