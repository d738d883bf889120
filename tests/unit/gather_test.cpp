// SPDX-License-Identifier: MIT
// Gathering levels of the tree into records.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/child.h"
#include "support/faults.h"
#include "support/fixture_tree.h"
#include "support/records.h"
#include "tree/tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

using fixture::dir;
using fixture::file;
using fixture::link;

constexpr uint64_t UNREADABLE = UINT64_MAX;

// A tree, a mount table that names its root, and the gathering of a level.
class Gather : public ::testing::Test {
  protected:
    void build(const std::vector<fixture::Entry> &entries) {
        tree_ = std::make_unique<fixture::MountedTree>(entries);
        faults::set_mount_table(tree_->mount_table());
    }

    // Gathers the level at the relative path ("" is the root).
    int gather(const std::string &relative = "") {
        record_ = faults::unseen_root();
        faults::set_mount_table(tree_->mount_table());
        return varnok::gather_level(tree_->path(relative).c_str(), record_.get());
    }

    [[nodiscard]] const system_record &record() const { return *record_; }
    [[nodiscard]] fixture::Tree &tree() const { return tree_->tree(); }

  private:
    std::unique_ptr<fixture::MountedTree> tree_;
    records::Tree record_;
};

TEST_F(Gather, ReadsCpusAndNestedSystemsWithLevels) {
    build(fixture::cpu("cpus/0", "CP\n", "10\n", "", "") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n") +
          fixture::cpu("systems/LP1/systems/G1/cpus/5", "CP\n", "4\n", "5\n", "6\n") +
          std::vector<fixture::Entry>{dir("systems/LP1/systems/G1/systems")});
    ASSERT_EQ(gather(), 0);
    const system_record &root = record();
    EXPECT_EQ(root.level, LEVEL_HYPERVISOR);
    ASSERT_EQ(root.cpu_count, 1);
    EXPECT_EQ(root.cpus[0].level, LEVEL_HYPERVISOR);
    EXPECT_STREQ(root.cpus[0].name, "0");
    EXPECT_STREQ(root.cpus[0].type, "CP");
    EXPECT_EQ(root.cpus[0].mgmtime, 10U);
    EXPECT_EQ(root.cpus[0].cputime, UNREADABLE);
    EXPECT_EQ(root.cpus[0].onlinetime, UNREADABLE);
    EXPECT_STREQ(root.name, ""); // gathering never writes the name or stamp
    EXPECT_EQ(root.stamp, 0);

    ASSERT_EQ(root.system_count, 1);
    const system_record &lp1 = root.systems[0];
    EXPECT_STREQ(lp1.name, "LP1");
    EXPECT_EQ(lp1.level, LEVEL_SYSTEM);
    EXPECT_EQ(lp1.stamp, 0);
    ASSERT_EQ(lp1.cpu_count, 1);
    EXPECT_EQ(lp1.cpus[0].level, LEVEL_SYSTEM);
    EXPECT_STREQ(lp1.cpus[0].type, "IFL");
    EXPECT_EQ(lp1.cpus[0].mgmtime, 1U);
    EXPECT_EQ(lp1.cpus[0].cputime, 2U);
    EXPECT_EQ(lp1.cpus[0].onlinetime, 3U);
    ASSERT_EQ(lp1.system_count, 1);
    const system_record &g1 = lp1.systems[0];
    EXPECT_STREQ(g1.name, "G1");
    EXPECT_EQ(g1.level, LEVEL_SYSTEM);
    ASSERT_EQ(g1.cpu_count, 1);
    EXPECT_STREQ(g1.cpus[0].name, "5");
    EXPECT_EQ(g1.cpus[0].onlinetime, 6U);
    EXPECT_EQ(g1.system_count, 0);
    EXPECT_EQ(g1.systems, nullptr);
}

TEST_F(Gather, APathThatIsNotTheMountPointTextIsASystemLevel) {
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "", "") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n"));
    ASSERT_EQ(gather("cpus/.."), 0);
    EXPECT_EQ(record().level, LEVEL_SYSTEM);
    EXPECT_EQ(record().cpus[0].level, LEVEL_SYSTEM);
    // The same directory with a trailing slash is another text as well.
    ASSERT_EQ(gather("/"), 0);
    EXPECT_EQ(record().level, LEVEL_SYSTEM);
    ASSERT_EQ(record().system_count, 1);
    EXPECT_EQ(record().systems[0].level, LEVEL_SYSTEM);
}

TEST_F(Gather, EntriesThatAreNotDirectoriesAreSkipped) {
    build(std::vector<fixture::Entry>{file("cpus/a-file", ""), file("cpus/b-file", "")} +
          fixture::cpu("cpus/1", "CP\n", "1\n", "1\n", "1\n") +
          fixture::cpu("cpus/2", "CP\n", "2\n", "2\n", "2\n") +
          fixture::cpu("cpus/3", "CP\n", "3\n", "3\n", "3\n") +
          std::vector<fixture::Entry>{file("systems/not-a-system", "")} +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "7\n", "7\n", "7\n") +
          std::vector<fixture::Entry>{dir("systems/LP1/systems")});
    ASSERT_EQ(gather(), 0);
    // The CPUs come in listing order, the plain files leave no gap.
    const int cpus = open(tree().path("cpus").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cpus, 0);
    varnok::Listing names;
    const int listed = names.read(cpus);
    close(cpus);
    ASSERT_EQ(listed, 5);
    std::vector<std::string> expected;
    (void)names.each([&expected](const char *name) {
        if (std::string(name).find("file") == std::string::npos) {
            expected.emplace_back(name);
        }
        return true;
    });
    ASSERT_EQ(record().cpu_count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(record().cpus[i].name, expected[static_cast<size_t>(i)]);
        EXPECT_EQ(record().cpus[i].mgmtime, std::stoull(expected[static_cast<size_t>(i)]));
    }
    ASSERT_EQ(record().system_count, 1);
    EXPECT_STREQ(record().systems[0].name, "LP1");
    EXPECT_EQ(record().systems[0].cpus[0].cputime, 7U);
    EXPECT_EQ(record().systems[0].system_count, 0);
}

TEST_F(Gather, CpusOfOnlyPlainFilesGiveNoCpusAndTheSystemsAreStillRead) {
    build({file("cpus/count", "4\n"), dir("systems/LP1/cpus"), dir("systems/LP1/systems")});
    ASSERT_EQ(gather(), 0);
    EXPECT_EQ(record().cpu_count, 0);
    EXPECT_EQ(record().cpus, nullptr);
    EXPECT_EQ(record().system_count, 1);
}

// The filesystem has no links; one in a tree that someone else controls
// could point a reader run with more rights elsewhere. No link below the
// root is followed: a link to a CPU or a system is no directory, one to a
// value file an unreadable value, a "cpus" link no cpus directory.
TEST_F(Gather, ALinkBelowTheRootIsNeverFollowed) {
    build(fixture::cpu("cpus/0", "", "1\n", "", "3\n") +
          fixture::cpu("elsewhere/7", "ZIIP\n", "4\n", "5\n", "6\n") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "7\n", "8\n", "9\n") +
          std::vector<fixture::Entry>{
              dir("elsewhere/systems"), link("cpus/7", "../elsewhere/7"),
              link("cpus/8", "../nowhere"), link("cpus/0/type", "../../elsewhere/7/type"),
              link("cpus/0/cputime", "../../elsewhere/7/cputime"),
              link("systems/LINKED", "../elsewhere"), link("systems/LP2", "LP1"),
              dir("systems/LP3"), link("systems/LP3/cpus", "../LP1/cpus"),
              dir("systems/LP3/systems")});
    ASSERT_EQ(gather(), 0);
    ASSERT_EQ(record().cpu_count, 1);
    EXPECT_STREQ(record().cpus[0].type, "n/a");
    EXPECT_EQ(record().cpus[0].mgmtime, 1U);
    EXPECT_EQ(record().cpus[0].cputime, UNREADABLE);
    ASSERT_EQ(record().system_count, 2);
    const system_record *lp1 = records::find_system(record(), "LP1");
    const system_record *lp3 = records::find_system(record(), "LP3");
    ASSERT_NE(lp1, nullptr);
    ASSERT_NE(lp3, nullptr);
    EXPECT_EQ(lp1->cpu_count, 1);
    EXPECT_EQ(lp3->cpu_count, -1);
}

// The root itself may be a link, as a mount point may be reached through one.
TEST_F(Gather, TheRootMayBeALink) {
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "2\n", "3\n") +
          std::vector<fixture::Entry>{dir("systems")});
    const fixture::Tree links({link("root", tree().root())});
    const records::Tree root = faults::unseen_root();
    ASSERT_EQ(varnok::gather_level(links.path("root").c_str(), root.get()), 0);
    EXPECT_EQ(root->cpu_count, 1);
}

TEST_F(Gather, ADirectoryWithoutRightsIsPassedOver) {
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "1\n", "1\n") +
          std::vector<fixture::Entry>{dir("cpus/1", 0700), dir("systems")});
    ASSERT_EQ(child::run_unprivileged([&] {
                  ASSERT_EQ(gather(), 0);
                  ASSERT_EQ(record().cpu_count, 1);
                  EXPECT_STREQ(record().cpus[0].name, "0");
              }),
              0);
}

struct CpuValues {
    const char *name;
    std::string type; // empty: no type file
    std::string cputime;
    const char *expected_type;
    uint64_t expected_cputime;
};

class GatherCpuValues : public Gather, public ::testing::WithParamInterface<CpuValues> {};

TEST_P(GatherCpuValues, DefaultWhenUnreadable) {
    const CpuValues &c = GetParam();
    build(fixture::cpu("cpus/0", c.type, "5\n", c.cputime, "9\n") +
          std::vector<fixture::Entry>{dir("systems")});
    ASSERT_EQ(gather(), 0);
    ASSERT_EQ(record().cpu_count, 1);
    const cpu_record &cpu = record().cpus[0];
    EXPECT_STREQ(cpu.type, c.expected_type);
    EXPECT_EQ(cpu.cputime, c.expected_cputime);
    EXPECT_EQ(cpu.mgmtime, 5U);
    EXPECT_EQ(cpu.onlinetime, 9U);
}

INSTANTIATE_TEST_SUITE_P(
    , GatherCpuValues,
    ::testing::Values(CpuValues{"no_type_nor_cputime", "", "", "n/a", UNREADABLE},
                      CpuValues{"type_line", "IFL\n", "12\n", "IFL", 12},
                      CpuValues{"empty_type_line", "\n", "12\n", "", 12},
                      CpuValues{"cputime_not_a_number", "CP\n", "busy\n", "CP", UNREADABLE}),
    CaseName());

TEST_F(Gather, ALongestNameIsStoredWhole) {
    const std::string name(255, 'n');
    build({dir("cpus/" + name), dir("systems/" + name + "/cpus"),
           dir("systems/" + name + "/systems")});
    ASSERT_EQ(gather(), 0);
    ASSERT_EQ(record().cpu_count, 1);
    EXPECT_EQ(record().cpus[0].name, name);
    ASSERT_EQ(record().system_count, 1);
    EXPECT_EQ(record().systems[0].name, name);
}

TEST_F(Gather, ASystemWithoutCpusStaysListedAndMarked) {
    build({dir("cpus"), dir("systems/LP1/systems/G1/cpus"), dir("systems/LP2/cpus")});
    ASSERT_EQ(gather(), 0);
    const system_record *lp1 = records::find_system(record(), "LP1");
    const system_record *lp2 = records::find_system(record(), "LP2");
    ASSERT_NE(lp1, nullptr);
    ASSERT_NE(lp2, nullptr);
    // Without cpus the systems are never looked at.
    EXPECT_EQ(lp1->cpu_count, -1);
    EXPECT_EQ(lp1->system_count, 0);
    EXPECT_EQ(lp1->systems, nullptr);
    // Without systems the CPUs stay.
    EXPECT_EQ(lp2->cpu_count, 0);
    EXPECT_EQ(lp2->system_count, -1);
}

TEST_F(Gather, TheRootFailsWithoutCpusOrSystems) {
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "1\n", "1\n"));
    EXPECT_EQ(gather(), -1);
    EXPECT_EQ(record().cpu_count, 1); // read before the systems failed
    EXPECT_EQ(record().system_count, -1);

    build({dir("systems/LP1/cpus")});
    EXPECT_EQ(gather(), -1);
    EXPECT_EQ(record().cpu_count, -1);
    EXPECT_EQ(record().system_count, 0);
}

// The relative path of a directory whose full path has the given length.
std::string long_path(const fixture::Tree &tree, size_t length, char letter) {
    std::string path;
    size_t left = length - tree.root().size();
    while (left > 0) {
        const size_t piece = left > 201 ? 150 : left; // with its slash
        path += "/" + std::string(piece - 1, letter);
        left -= piece;
    }
    return path.substr(1);
}

TEST_F(Gather, ALevelWhoseSystemsPathDoesNotFitEndsAfterItsCpus) {
    build({});
    // ROOT/cpus/0 has 4095 characters; ROOT/systems has 4096.
    const std::string level = long_path(tree(), 4088, 'a');
    tree().add({dir(level + "/cpus/0")});
    ASSERT_EQ(gather(level), 0);
    ASSERT_EQ(record().cpu_count, 1);
    EXPECT_STREQ(record().cpus[0].type, "n/a");
    EXPECT_EQ(record().cpus[0].mgmtime, UNREADABLE);
    EXPECT_EQ(record().system_count, 0);
}

TEST_F(Gather, APathCutAtTheLimitIsNeverOpened) {
    build({});
    // ROOT/cpus/0/cputime has 4095 characters; ROOT/cpus/0/onlinetime
    // would be cut to ROOT/cpus/0/onlinet, where a decoy waits.
    const std::string level = long_path(tree(), 4080, 'b');
    tree().add({file(level + "/cpus/0/mgmtime", "1\n"), file(level + "/cpus/0/cputime", "2\n"),
                file(level + "/cpus/0/onlinet", "666\n"), dir(level + "/systems")});
    ASSERT_EQ(gather(level), 0);
    ASSERT_EQ(record().cpu_count, 1);
    EXPECT_EQ(record().cpus[0].cputime, 2U);
    EXPECT_EQ(record().cpus[0].onlinetime, UNREADABLE);

    // A CPU whose own directory path is cut is not a CPU: ROOT/cpus/10
    // would be cut to ROOT/cpus/1, another CPU.
    const std::string tight = long_path(tree(), 4088, 'c');
    tree().add({dir(tight + "/cpus/1")});
    // Too long for a path of its own; made relative to its parent.
    const int cpus = open(tree().path(tight + "/cpus").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(cpus, 0);
    ASSERT_EQ(mkdirat(cpus, "10", 0755), 0);
    close(cpus);
    ASSERT_EQ(gather(tight), 0);
    ASSERT_EQ(record().cpu_count, 1);
    EXPECT_STREQ(record().cpus[0].name, "1");
}

struct DirectoryTestFault {
    const char *name;
    const char *entry; // relative to the root
    int error;
    int result;
    int cpu_count;
    int system_count;
};

class GatherDirectoryTest : public Gather,
                            public ::testing::WithParamInterface<DirectoryTestFault> {};

// A directory test that fails for want of resources, or is interrupted, says
// nothing about the entry and fails the level; any other failure means "not
// a directory". A CPU is opened relative to its cpus directory, a system by
// its full path; the seam counts both as opens.
TEST_P(GatherDirectoryTest, FailsOnlyForWantOfResources) {
    const DirectoryTestFault &f = GetParam();
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "1\n", "1\n") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n"));
    const std::string entry = tree().path(f.entry);
    faults::set_path_hook([&](faults::Call call, const char *path) {
        if (call == faults::Call::open && entry == path) {
            faults::fail(call, 1, f.error);
        }
    });
    EXPECT_EQ(gather(), f.result);
    EXPECT_EQ(record().cpu_count, f.cpu_count);
    EXPECT_EQ(record().system_count, f.system_count);
    EXPECT_EQ(record().cpu_count > 0, record().cpus != nullptr);
    EXPECT_EQ(record().system_count > 0, record().systems != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    , GatherDirectoryTest,
    ::testing::Values(DirectoryTestFault{"cpu_emfile", "cpus/0", EMFILE, -1, -1, 0},
                      DirectoryTestFault{"cpu_enfile", "cpus/0", ENFILE, -1, -1, 0},
                      DirectoryTestFault{"cpu_enomem", "cpus/0", ENOMEM, -1, -1, 0},
                      DirectoryTestFault{"cpu_eintr", "cpus/0", EINTR, -1, -1, 0},
                      DirectoryTestFault{"cpu_enoent", "cpus/0", ENOENT, 0, 0, 1},
                      DirectoryTestFault{"cpu_eacces", "cpus/0", EACCES, 0, 0, 1},
                      DirectoryTestFault{"system_emfile", "systems/LP1", EMFILE, -1, 1, -1},
                      DirectoryTestFault{"system_eloop", "systems/LP1", ELOOP, 0, 1, 0}),
    CaseName());

using fixture::rebuild_directory;

struct RemovedDirectory {
    const char *name;
    faults::Call call; // on whose path the directory is rebuilt, before the call
    const char *path;
    const char *rebuilt;
    int result;
    int cpu_count;
    int system_count;
    int nested_cpu_count;
};

class GatherRemovedDirectory : public Gather,
                               public ::testing::WithParamInterface<RemovedDirectory> {};

// A directory removed under the walk finds nothing below it through the
// descriptor held on it, though a new one stands in its place: once its
// listing and the reads below it are done, the level fails as one whose
// directory vanished, never passes for one with fewer CPUs or systems. (A
// removed directory lists nothing, which a plain filesystem answers with
// ENOENT; so the systems directory is removed right after its listing.)
TEST_P(GatherRemovedDirectory, FailsItsLevel) {
    const RemovedDirectory &r = GetParam();
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "1\n", "1\n") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n") +
          std::vector<fixture::Entry>{dir("systems/LP1/systems")});
    const std::string trigger = tree().path(r.path);
    bool rebuilt = false;
    faults::set_path_hook([&](faults::Call call, const char *path) {
        if (call == r.call && trigger == path && !rebuilt) {
            rebuilt = true;
            rebuild_directory(tree().path(r.rebuilt));
        }
    });
    EXPECT_EQ(gather(), r.result);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(record().cpu_count, r.cpu_count);
    EXPECT_EQ(record().system_count, r.system_count);
    if (record().system_count > 0) {
        EXPECT_EQ(record().systems[0].cpu_count, r.nested_cpu_count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , GatherRemovedDirectory,
    ::testing::Values(RemovedDirectory{"root_cpus_before_reads", faults::Call::open, "cpus/0",
                                       "cpus", -1, -1, 0, 0},
                      RemovedDirectory{"root_systems_listed", faults::Call::fstat, "systems",
                                       "systems", -1, 1, -1, 0},
                      RemovedDirectory{"nested_cpus_before_reads", faults::Call::open,
                                       "systems/LP1/cpus/0", "systems/LP1/cpus", 0, 1, 1, -1}),
    CaseName());

// A cpus directory that lists no CPU may be one that was removed: it is
// checked, and a removed one fails the level. One whose every entry is a
// CPU read whole is not checked.
TEST_F(Gather, AnEmptyCpusListingOfARemovedDirectoryFailsTheLevel) {
    build({dir("cpus"), dir("systems/LP1/cpus/0"), dir("systems/LP1/systems")});
    const std::string cpus = tree().path("cpus");
    int checks = 0;
    bool rebuild = true;
    faults::set_path_hook([&](faults::Call call, const char *path) {
        if (call == faults::Call::fstat && cpus == path) {
            ++checks;
            if (rebuild) {
                rebuild = false;
                rebuild_directory(cpus);
            }
        }
    });
    EXPECT_EQ(gather(), -1);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(record().cpu_count, -1);
    EXPECT_EQ(record().system_count, 0);

    checks = 0;
    ASSERT_EQ(gather(), 0);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(record().cpu_count, 0);
    // LP1's CPU is read whole: no check of its cpus directory.
    const long before = faults::calls(faults::Call::fstat);
    ASSERT_EQ(gather("systems/LP1"), 0);
    EXPECT_EQ(record().cpu_count, 1);
    // The systems listing's, and the mount table's, a plain file here.
    EXPECT_EQ(faults::calls(faults::Call::fstat) - before, 2);
}

struct ArrayFault {
    const char *name;
    long nth_calloc; // 1: root cpus, 2: root systems, 3: LP1's cpus
    int result;
    int cpu_count;
    int system_count;
    int nested_cpu_count;
};

class GatherArrayFault : public Gather, public ::testing::WithParamInterface<ArrayFault> {};

// An array that cannot be allocated marks its count unreadable, never 0.
TEST_P(GatherArrayFault, MarksTheCountUnreadable) {
    const ArrayFault &f = GetParam();
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "1\n", "1\n") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n") +
          std::vector<fixture::Entry>{dir("systems/LP1/systems")});
    faults::fail(faults::Call::calloc, f.nth_calloc, ENOMEM);
    EXPECT_EQ(gather(), f.result);
    EXPECT_EQ(record().cpu_count, f.cpu_count);
    EXPECT_EQ(record().system_count, f.system_count);
    if (record().system_count > 0) {
        EXPECT_EQ(record().systems[0].cpu_count, f.nested_cpu_count);
        EXPECT_EQ(record().systems[0].cpus, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(, GatherArrayFault,
                         ::testing::Values(ArrayFault{"root_cpus", 1, -1, -1, 0, 0},
                                           ArrayFault{"root_systems", 2, -1, 1, -1, 0},
                                           ArrayFault{"nested_cpus", 3, 0, 1, 1, -1}),
                         CaseName());

struct MountTableFault {
    const char *name;
    long nth_table_open; // 1: the root's lookup, 2: LP1's
    int error;
    int result;
    int level;
    int cpu_count;
    int nested_cpu_count;
};

class GatherMountTable : public Gather, public ::testing::WithParamInterface<MountTableFault> {};

// A mount table that cannot be opened for want of descriptors or memory
// leaves the level value unknown: the level fails as one whose CPUs cannot
// be read, and the walk fails, though the level is below the root; a table
// that is not there gives the default mount point.
TEST_P(GatherMountTable, FailsOnlyForWantOfResources) {
    const MountTableFault &f = GetParam();
    build(fixture::cpu("cpus/0", "CP\n", "1\n", "1\n", "1\n") +
          fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n"));
    faults::fail(faults::Call::table_open, f.nth_table_open, f.error);
    // The table is opened again at LP1 only where it looks changed; a
    // failed check looks so.
    faults::fail(faults::Call::poll, 1, EINTR);
    EXPECT_EQ(gather(), f.result);
    EXPECT_EQ(record().level, f.level);
    EXPECT_EQ(record().cpu_count, f.cpu_count);
    EXPECT_EQ(record().cpu_count > 0, record().cpus != nullptr);
    if (f.nested_cpu_count != 0) {
        ASSERT_EQ(record().system_count, 1);
        EXPECT_EQ(record().systems[0].level, LEVEL_SYSTEM);
        EXPECT_EQ(record().systems[0].cpu_count, f.nested_cpu_count);
        // LP1 has no systems directory; a failed level never looks.
        EXPECT_EQ(record().systems[0].system_count, f.nested_cpu_count == -1 ? 0 : -1);
    } else {
        EXPECT_EQ(record().system_count, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , GatherMountTable,
    ::testing::Values(MountTableFault{"root_emfile", 1, EMFILE, -1, LEVEL_SYSTEM, -1, 0},
                      MountTableFault{"root_enfile", 1, ENFILE, -1, LEVEL_SYSTEM, -1, 0},
                      MountTableFault{"root_enomem", 1, ENOMEM, -1, LEVEL_SYSTEM, -1, 0},
                      MountTableFault{"root_enoent", 1, ENOENT, 0, LEVEL_SYSTEM, 1, 1},
                      MountTableFault{"nested_emfile", 2, EMFILE, -1, LEVEL_HYPERVISOR, 1, -1}),
    CaseName());

// Layouts of real hypervisors.

TEST_F(Gather, LparWithGlobalAuthority) {
    build(fixture::cpu("cpus/0", "CP\n", "100\n", "", "") +
          fixture::cpu("cpus/1", "IFL\n", "200\n", "", "") +
          fixture::cpu("systems/PROD1/cpus/0", "CP\n", "1\n", "50\n", "90\n") +
          fixture::cpu("systems/PROD1/cpus/1", "CP\n", "1\n", "60\n", "90\n") +
          fixture::cpu("systems/TEST2/cpus/0", "IFL\n", "2\n", "70\n", "95\n"));
    ASSERT_EQ(gather(), 0);
    EXPECT_EQ(record().cpu_count, 2);
    const cpu_record *cpu1 = records::find_cpu(record(), "1");
    ASSERT_NE(cpu1, nullptr);
    EXPECT_STREQ(cpu1->type, "IFL");
    EXPECT_EQ(cpu1->mgmtime, 200U);
    EXPECT_EQ(cpu1->cputime, UNREADABLE);
    ASSERT_EQ(record().system_count, 2);
    const system_record *prod = records::find_system(record(), "PROD1");
    ASSERT_NE(prod, nullptr);
    EXPECT_EQ(prod->cpu_count, 2);
    EXPECT_EQ(prod->system_count, -1); // partitions have no systems directory
    const cpu_record *prod1 = records::find_cpu(*prod, "1");
    ASSERT_NE(prod1, nullptr);
    EXPECT_EQ(prod1->cputime, 60U);
}

TEST_F(Gather, LparWithoutGlobalAuthorityHasNoRootCpus) {
    build(fixture::cpu("systems/OWN/cpus/0", "IFL\n", "1\n", "2\n", "3\n"));
    EXPECT_EQ(gather(), -1);
    EXPECT_EQ(record().cpu_count, -1);
}

TEST_F(Gather, ZvmCpusHoldOnlyPlainFiles) {
    std::vector<fixture::Entry> entries{file("cpus/count", "8\n")};
    for (const std::string guest : {"LINUX01", "LINUX02"}) {
        const std::string g = "systems/" + guest;
        entries = entries + std::vector<fixture::Entry>{file(g + "/onlinetime_us", "1000\n"),
                                                        file(g + "/cpus/cputime_us", "10\n"),
                                                        file(g + "/cpus/count", "2\n"),
                                                        file(g + "/mem/used_KiB", "1024\n"),
                                                        file(g + "/samples/total", "5\n")};
    }
    build(entries);
    ASSERT_EQ(gather(), 0);
    EXPECT_EQ(record().cpu_count, 0);
    ASSERT_EQ(record().system_count, 2);
    for (const std::string guest : {"LINUX01", "LINUX02"}) {
        const system_record *g = records::find_system(record(), guest);
        ASSERT_NE(g, nullptr) << guest;
        EXPECT_EQ(g->cpu_count, 0);
        EXPECT_EQ(g->system_count, -1);
    }
}

} // namespace
