// SPDX-License-Identifier: MIT
// The snapshot request: refresh, clock window, two stamps, two attempts.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/child.h"
#include "support/faults.h"
#include "support/fixture_tree.h"
#include "support/records.h"
#include "support/tree_check.h"
#include "tree/tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

using fixture::dir;
using fixture::file;

using fixture::STAMP;

std::vector<fixture::Entry> sample(long stamp = STAMP,
                                   const std::string &type = "LPAR Hypervisor\n") {
    std::vector<fixture::Entry> entries = fixture::hypervisor(stamp, type);
    for (const auto &e : fixture::cpu("cpus/0", "CP\n", "11\n", "", "")) {
        entries.push_back(e);
    }
    for (const auto &e : fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n")) {
        entries.push_back(e);
    }
    return entries;
}

// A sample tree, the mount table naming it, and the clock at the stamp.
class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override { build(sample()); }

    void build(const std::vector<fixture::Entry> &entries) {
        actions_.clear();
        faults::set_path_hook(nullptr);
        tree_ = std::make_unique<fixture::MountedTree>(entries);
        faults::set_mount_table(tree_->mount_table());
        faults::set_clock(STAMP);
    }

    records::Tree take(const std::string &root) {
        return records::Tree(get_hypervisor_info(root.c_str()));
    }
    records::Tree take() { return take(tree_->root()); }

    [[nodiscard]] fixture::Tree &tree() const { return tree_->tree(); }
    [[nodiscard]] std::string update() const { return tree_->path("update"); }

    // Runs action on the nth opening of the root's cpus directory, that is
    // in the middle of the nth walk.
    void during_walk(int nth, std::function<void()> action) {
        const std::string cpus = tree_->path("cpus");
        auto seen = std::make_shared<int>(0);
        actions_.push_back({nth, std::move(action)});
        auto all = actions_;
        faults::set_path_hook([cpus, seen, all](faults::Call call, const char *path) {
            if (call == faults::Call::open && cpus == path) {
                ++*seen;
                for (const auto &[when, act] : all) {
                    if (when == *seen) {
                        act();
                    }
                }
            }
        });
    }

  private:
    std::unique_ptr<fixture::MountedTree> tree_;
    std::vector<std::pair<int, std::function<void()>>> actions_;
};

TEST_F(Snapshot, TakesTheWholeTreeUnderOneStamp) {
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->level, LEVEL_HYPERVISOR);
    EXPECT_STREQ(root->name, "LPAR Hypervisor");
    EXPECT_EQ(root->stamp, STAMP);
    ASSERT_EQ(root->cpu_count, 1);
    EXPECT_EQ(root->cpus[0].mgmtime, 11U);
    ASSERT_EQ(root->system_count, 1);
    EXPECT_STREQ(root->systems[0].name, "LP1");
    EXPECT_EQ(root->systems[0].level, LEVEL_SYSTEM);
    EXPECT_EQ(root->systems[0].stamp, 0);
    EXPECT_EQ(root->systems[0].cpus[0].onlinetime, 3U);
    EXPECT_EQ(check::report(*root, check::model(tree().root())), "");
}

TEST_F(Snapshot, TheTreeCheckerSeesAMissingCpuAndAForeignValue) {
    records::Tree root = take();
    ASSERT_NE(root, nullptr);
    const check::Level model = check::model(tree().root());
    root->systems[0].cpus[0].cputime = 99;
    root->cpu_count = 0; // the array stays: an invariant breaks too
    const std::string report = check::report(*root, model);
    EXPECT_NE(report.find("cpu_count 0 with cpus present"), std::string::npos) << report;
    EXPECT_NE(report.find("cpu_count 0, expected 1"), std::string::npos) << report;
    EXPECT_NE(report.find("LP1/cpus/0: cputime 99"), std::string::npos) << report;
    root->cpu_count = 1;
}

TEST_F(Snapshot, ARootThatIsNotTheMountPointTextIsASystemLevel) {
    const records::Tree root = take(tree().root() + "/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->level, LEVEL_SYSTEM);
}

TEST_F(Snapshot, TheRootMayBeTheLookupBufferItself) {
    const char *root = get_hypervisor_rootpath();
    ASSERT_EQ(std::string(root), tree().root());
    const records::Tree snapshot(get_hypervisor_info(root));
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->level, LEVEL_HYPERVISOR);
    EXPECT_EQ(snapshot->cpu_count, 1);
    EXPECT_EQ(snapshot->system_count, 1);
}

TEST_F(Snapshot, NullRootGivesNull) {
    EXPECT_EQ(get_hypervisor_info(nullptr), nullptr);
    EXPECT_EQ(faults::calls(faults::Call::open), 0);
}

TEST_F(Snapshot, AnOverLongUpdatePathIsNeverOpened) {
    const std::string root = "/" + std::string(4088, 'r'); // "/update" makes 4096
    EXPECT_EQ(take(root), nullptr);
    EXPECT_EQ(faults::calls(faults::Call::open), 0);
}

TEST_F(Snapshot, TheRefreshReplacesTheFirstByteOfAPlainUpdateFile) {
    fixture::write_file(update(), "9700000000\nrest\n");
    faults::set_clock(1700000000);
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->stamp, 1700000000);
    EXPECT_EQ(fixture::read_file(update()), "1700000000\nrest\n");
}

TEST_F(Snapshot, AnUpdateFileThatCannotBeWrittenGivesNullAndNothingIsRead) {
    build(sample());
    ASSERT_EQ(chmod(update().c_str(), 0444), 0);
    ASSERT_EQ(child::run_unprivileged([&] {
                  EXPECT_EQ(take(), nullptr);
                  EXPECT_EQ(faults::calls(faults::Call::getdents64), 0);
                  EXPECT_EQ(faults::calls(faults::Call::stat), 0);
              }),
              0);
}

struct WriteFault {
    const char *name;
    bool fail;    // the write fails with EIO
    long written; // else it reports this many bytes
};

class SnapshotWrite : public Snapshot, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(SnapshotWrite, AWriteOfOtherThanOneByteGivesNull) {
    const WriteFault &w = GetParam();
    if (w.fail) {
        faults::fail(faults::Call::write, 1, EIO);
    } else {
        faults::short_write(1, w.written);
    }
    EXPECT_EQ(take(), nullptr);
    EXPECT_EQ(faults::calls(faults::Call::getdents64), 0);
}

INSTANTIATE_TEST_SUITE_P(, SnapshotWrite,
                         ::testing::Values(WriteFault{"fails", true, 0},
                                           WriteFault{"writes_nothing", false, 0},
                                           WriteFault{"claims_two", false, 2}),
                         CaseName());

TEST_F(Snapshot, AnUnreadableFirstStampGivesNull) {
    // The stamp file cannot be opened (the open after the update file's for
    // the request and the hypervisor type's), and its status cannot be
    // taken.
    ASSERT_EQ(child::run([&] {
                  faults::fail(faults::Call::open, 2 + seams::type_opens(), EIO);
                  faults::fail(faults::Call::stat, 1, EIO);
                  EXPECT_EQ(take(), nullptr);
                  EXPECT_EQ(faults::calls(faults::Call::getdents64), 0);
              }),
              0);
}

struct ClockCase {
    const char *name;
    const char *update; // the file as the write leaves it
    long clock;
    bool accepted;
};

class SnapshotClock : public Snapshot, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SnapshotClock, TakesAStampWithinASecond) {
    const ClockCase &c = GetParam();
    fixture::write_file(update(), c.update);
    faults::short_write(1, 1); // leaves the file as it is
    faults::set_clock(c.clock);
    const records::Tree root = take();
    EXPECT_EQ(root != nullptr, c.accepted);
    if (root) {
        EXPECT_EQ(root->stamp, std::stol(c.update));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , SnapshotClock,
    ::testing::Values(
        ClockCase{"behind_two", "1700000000\n", STAMP + 2, false},
        ClockCase{"behind_one", "1700000000\n", STAMP + 1, true},
        ClockCase{"equal", "1700000000\n", STAMP, true},
        ClockCase{"ahead_one", "1700000000\n", STAMP - 1, true},
        ClockCase{"ahead_two", "1700000000\n", STAMP - 2, false},
        ClockCase{"clock_at_minimum", "1700000000\n", LONG_MIN, false},
        ClockCase{"clock_at_maximum", "1700000000\n", LONG_MAX, false},
        ClockCase{"stamp_min_clock_max", "-9223372036854775808\n", LONG_MAX, false},
        ClockCase{"stamp_max_clock_min", "9223372036854775807\n", LONG_MIN, false},
        ClockCase{"stamp_max_clock_below", "9223372036854775807\n", LONG_MAX - 1, true},
        ClockCase{"stamp_min_clock_above", "-9223372036854775808\n", LONG_MIN + 1, true}),
    CaseName());

TEST_F(Snapshot, ARootWithoutCpusOrSystemsGivesNull) {
    fixture::Tree no_cpus{fixture::file("update", "1700000000\n"), dir("systems")};
    EXPECT_EQ(take(no_cpus.root()), nullptr);
    fixture::Tree no_systems{fixture::file("update", "1700000000\n"), dir("cpus")};
    EXPECT_EQ(take(no_systems.root()), nullptr);
}

TEST_F(Snapshot, ASecondAttemptFollowsAFailedGathering) {
    faults::fail(faults::Call::getdents64, 1, EIO); // the root's cpus listing
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->cpu_count, 1);
    EXPECT_EQ(root->system_count, 1);
}

TEST_F(Snapshot, GatheringThatFailsTwiceGivesNull) {
    faults::fail(faults::Call::getdents64, 1, EIO, true);
    EXPECT_EQ(take(), nullptr);
}

TEST_F(Snapshot, AStampThatChangesInTheFirstWalkAndStaysGivesNull) {
    during_walk(1, [&] { fixture::write_file(update(), "1700000001\n"); });
    EXPECT_EQ(take(), nullptr);
    EXPECT_EQ(faults::calls(faults::Call::write), 1); // one refresh per call
}

TEST_F(Snapshot, AStampThatReadsAsTheFirstAgainInTheSecondWalkGivesASnapshot) {
    during_walk(1, [&] { fixture::write_file(update(), "1700000001\n"); });
    during_walk(2, [&] { fixture::write_file(update(), "1700000000\n"); });
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->stamp, STAMP);
}

TEST_F(Snapshot, ASecondStampThatCannotBeReadFailsOnlyThatAttempt) {
    during_walk(1, [&] { fixture::write_file(update(), "later\n"); });
    during_walk(2, [&] { fixture::write_file(update(), "1700000000\n"); });
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->stamp, STAMP);
}

// A refresh removes the tree at once and stamps the update file only after
// the rebuild: a walk that meets the removed tree sees the first stamp still.
TEST_F(Snapshot, AWalkThatMeetsARemovedTreeIsNoSnapshot) {
    const auto remove_tree = [&] {
        ASSERT_EQ(
            system(("rm -rf '" + tree().path("systems/LP1") + "' '" + tree().path("hyp") + "'")
                       .c_str()),
            0);
    };
    const auto rebuild_tree = [&] {
        tree().add(fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n"));
        tree().add({file("hyp/type", "LPAR Hypervisor\n")});
    };
    during_walk(1, remove_tree);
    during_walk(2, rebuild_tree);
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "LPAR Hypervisor");
    EXPECT_EQ(root->system_count, 1); // from the second walk, whole again

    // Gone for both walks: no snapshot rather than one without LP1.
    build(sample());
    during_walk(1, remove_tree);
    EXPECT_EQ(take(), nullptr);
}

// Another writer's refresh that removes the tree right after this call's
// request and is still rebuilding after the walk, with the type not back
// yet: the type was there before the request, so its absence after the walk
// marks the walk, wherever the rebuild puts the type.
TEST_F(Snapshot, ATypeGoneFromTheRequestToTheEndOfTheWalkIsNoSnapshot) {
    const std::string update_path = update();
    int update_opens = 0;
    faults::set_path_hook([&](faults::Call call, const char *path) {
        // The second open of the update file reads the first stamp.
        if (call == faults::Call::open && update_path == path && ++update_opens == 2) {
            ASSERT_EQ(
                system(("rm -rf '" + tree().path("systems/LP1") + "' '" + tree().path("hyp") + "'")
                           .c_str()),
                0);
        }
    });
    EXPECT_EQ(take(), nullptr);
    EXPECT_EQ(update_opens, 2) << "the tree was not removed after the request";
}

// A refresh that removes and rebuilds a directory while the walk reads
// below it leaves the walk's descriptor on the removed one: that walk fails,
// and the next one reads the rebuilt tree whole.
TEST_F(Snapshot, AWalkUnderARemovedDirectoryIsRetried) {
    const std::string cpus = tree().path("cpus");
    const std::string first_cpu = tree().path("cpus/0");
    int tests = 0;
    faults::set_path_hook([&](faults::Call call, const char *path) {
        if (call == faults::Call::open && first_cpu == path && ++tests == 1) {
            fixture::rebuild_directory(cpus);
        }
    });
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(tests, 2);
    EXPECT_EQ(check::report(*root, check::model(tree().root())), "");
}

TEST_F(Snapshot, ARootRecordThatCannotBeAllocatedGivesNullAtOnce) {
    faults::fail(faults::Call::calloc, 1, ENOMEM);
    EXPECT_EQ(take(), nullptr);
    EXPECT_EQ(faults::calls(faults::Call::getdents64), 0);
}

struct TypeCase {
    const char *name;
    std::string contents; // empty: no hyp/type file
    std::string expected;
};

class SnapshotType : public Snapshot, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SnapshotType, TheRootIsNamedByTheTypeOrUnknown) {
    const TypeCase &c = GetParam();
    if (c.contents.empty()) {
        ASSERT_EQ(unlink(tree().path("hyp/type").c_str()), 0);
    } else {
        fixture::write_file(tree().path("hyp/type"), c.contents);
    }
    const records::Tree root = take();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , SnapshotType,
    ::testing::Values(TypeCase{"missing", "", "unknown"}, TypeCase{"empty_line", "\n", ""},
                      TypeCase{"long_line", std::string(300, 't') + "\n", std::string(259, 't')},
                      TypeCase{"crlf", "z/VM Hypervisor\r\n", "z/VM Hypervisor\r"}),
    CaseName());

TEST_F(Snapshot, ACutTypePathIsNeverOpened) {
    // ROOT/update fits, ROOT/hyp/type is cut to ROOT/hyp/t, a decoy.
    fixture::Tree base;
    std::string relative;
    size_t left = 4086 - base.root().size(); // ROOT/hyp/type: 4095 + 2
    while (left > 0) {
        const size_t piece = left > 201 ? 150 : left;
        relative += "/" + std::string(piece - 1, 'q');
        left -= piece;
    }
    relative = relative.substr(1);
    base.add({file(relative + "/update", "1700000000\n"), file(relative + "/hyp/t", "DECOY\n"),
              dir(relative + "/cpus"), dir(relative + "/systems")});
    const records::Tree root = take(base.path(relative));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "unknown");
}

TEST_F(Snapshot, AWriteOnlyUpdateFileGivesStampsFromModificationTimesForGood) {
    ASSERT_EQ(chmod(update().c_str(), 0222), 0);
    fixture::Tree other{fixture::file("update", "1700000000\n"), dir("cpus"), dir("systems")};
    ASSERT_EQ(chmod(other.path("update").c_str(), 0666), 0);
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, other.path("update").c_str(), times, 0), 0);
    ASSERT_EQ(child::run_unprivileged([&] {
                  // The clock agrees with the time the refresh left on the file.
                  faults::set_path_hook([](faults::Call call, const char *path) {
                      struct stat status {};
                      if (call == faults::Call::stat && stat(path, &status) == 0) {
                          faults::set_clock(status.st_mtim.tv_sec);
                      }
                  });
                  const records::Tree root = take();
                  ASSERT_NE(root, nullptr);
                  EXPECT_TRUE(varnok::stamp_from_mtime);
                  struct stat status {};
                  ASSERT_EQ(stat(update().c_str(), &status), 0);
                  EXPECT_EQ(root->stamp, status.st_mtim.tv_sec);

                  // A readable update file later in the process: still its time.
                  faults::set_path_hook(nullptr);
                  faults::set_clock(1600000000);
                  faults::short_write(1, 1); // keep the time as set
                  const records::Tree later = take(other.root());
                  ASSERT_NE(later, nullptr);
                  EXPECT_EQ(later->stamp, 1600000000);
              }),
              0);
}

// No link below the root is followed: one in place of the update file would
// have the refresh request written into whatever file it names, one in place
// of the hypervisor type or its directory would publish that file's first
// line. The root itself may be a link. Each holds where the type is opened
// in one call (openat2), where the kernel lacks that call and where a
// filter of system calls refuses it.
struct LinkCase {
    const char *name;
    const char *link;   // below the root, to the file "secret" beside it
    const char *target; // relative to the link's directory
    const char *type;   // the root's name; null: no snapshot
};

class SnapshotLink : public Snapshot, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SnapshotLink, IsNotFollowed) {
    const LinkCase &c = GetParam();
    const fixture::Tree secret{file("secret", "0 secret\n"), file("hyp/type", "secret\n")};
    std::vector<fixture::Entry> entries = sample();
    std::erase_if(entries, [&](const fixture::Entry &e) { return e.path.rfind(c.link, 0) == 0; });
    entries.push_back(fixture::link(c.link, secret.path(c.target)));
    build(entries);
    for (const int refusal : {0, ENOSYS, EPERM}) {
        SCOPED_TRACE(refusal == 0 ? "with openat2" : strerrorname_np(refusal));
        faults::refuse_openat2(refusal);
        const records::Tree root = take();
        if (c.type == nullptr) {
            EXPECT_EQ(root, nullptr);
        } else {
            ASSERT_NE(root, nullptr);
            EXPECT_STREQ(root->name, c.type);
        }
        EXPECT_EQ(fixture::read_file(secret.path("secret")), "0 secret\n");
    }
}

INSTANTIATE_TEST_SUITE_P(, SnapshotLink,
                         ::testing::Values(LinkCase{"update", "update", "secret", nullptr},
                                           LinkCase{"type", "hyp/type", "secret", "unknown"},
                                           LinkCase{"type_directory", "hyp", "hyp", "unknown"}),
                         CaseName());

TEST_F(Snapshot, TakesARootThatIsALink) {
    const fixture::Tree links({fixture::link("root", tree().root())});
    for (const int refusal : {0, ENOSYS, EPERM}) {
        SCOPED_TRACE(refusal == 0 ? "with openat2" : strerrorname_np(refusal));
        faults::refuse_openat2(refusal);
        const records::Tree root = take(links.path("root"));
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->name, "LPAR Hypervisor");
    }
}

// Short of descriptors, a snapshot is null or whole: no value open that
// fails for want of one takes its default. The walk holds the mount table
// and at most four descriptors of the tree beside the three standard ones,
// so from eight on the snapshot is whole.
TEST_F(Snapshot, IsNullOrWholeWhenShortOfDescriptors) {
    build(sample() + fixture::cpu("systems/LP1/systems/G1/cpus/3", "CP\n", "4\n", "5\n", "6\n") +
          std::vector<fixture::Entry>{dir("systems/LP1/systems/G1/systems")});
    const check::Level model = check::model(tree().root());
    // Where the limit cannot be set (valgrind keeps it for itself), the
    // child ends with this status.
    constexpr int NO_LIMIT = 77;
    for (rlim_t limit = 4; limit <= 8; ++limit) {
        const int status = child::run([&] {
            for (int fd = 3; fd < 1024; ++fd) {
                (void)close(fd);
            }
            rlimit descriptors{};
            (void)getrlimit(RLIMIT_NOFILE, &descriptors);
            descriptors.rlim_cur = limit;
            if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
                _exit(NO_LIMIT);
            }
            {
                const records::Tree root = take();
                if (root != nullptr) {
                    EXPECT_EQ(check::report(*root, model), "");
                    EXPECT_TRUE(check::compare(*root, model, check::Degradation::none).empty())
                        << check::report(*root, model);
                }
                EXPECT_EQ(root != nullptr, limit == 8);
            }
        });
        if (status == NO_LIMIT) {
            GTEST_SKIP() << "the descriptor limit cannot be set here";
        }
        EXPECT_EQ(status, 0) << "RLIMIT_NOFILE " << limit;
    }
}

} // namespace
