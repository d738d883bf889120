// SPDX-License-Identifier: MIT
// The z/VM guest snapshot: every file of the layout in its field, marks for
// what cannot be read, the guard of the library's snapshot, and the answers
// for trees of another layout.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/zvm_tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

using fixture::dir;
using fixture::file;
using fixture::STAMP;

std::vector<fixture::Entry> two_guests() {
    return zvm_tree::hypervisor() + zvm_tree::guest("LINUX01", 1) + zvm_tree::guest("LINUX02", 2);
}

const zvm_guest_record *find_guest(const zvm_record &record, const std::string &name) {
    for (int i = 0; i < record.guest_count; ++i) {
        if (name == record.guests[i].name) {
            return &record.guests[i];
        }
    }
    return nullptr;
}

class Zvm : public ::testing::Test {
  protected:
    void SetUp() override { build(two_guests()); }

    void build(const std::vector<fixture::Entry> &entries) {
        faults::set_path_hook(nullptr);
        tree_ = std::make_unique<fixture::Tree>(entries);
        faults::set_clock(STAMP);
    }

    zvm_tree::Record take() { return zvm_tree::Record(get_zvm_info(tree_->root().c_str())); }

    // The call's result and its errno.
    int take_error() {
        errno = 0;
        const zvm_tree::Record record = take();
        return record == nullptr ? errno : 0;
    }

    [[nodiscard]] fixture::Tree &tree() const { return *tree_; }

    // Runs action at the nth open of the entry below the root (the guests'
    // directory unless told).
    void during_walk(int nth, std::function<void()> action, const std::string &entry = "systems") {
        const std::string path = tree_->path(entry);
        auto seen = std::make_shared<int>(0);
        faults::set_path_hook([path, seen, nth, action](faults::Call call, const char *opened) {
            if (call == faults::Call::open && path == opened && ++*seen == nth) {
                action();
            }
        });
    }

  private:
    std::unique_ptr<fixture::Tree> tree_;
};

TEST_F(Zvm, EveryFileOfTheLayoutIsInItsField) {
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type, "z/VM Hypervisor");
    EXPECT_EQ(record->stamp, STAMP);
    EXPECT_EQ(record->cpu_count, 4);
    ASSERT_EQ(record->guest_count, 2);
    const zvm_guest_record *guest = find_guest(*record, "LINUX02");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->incomplete, 0);
    EXPECT_EQ(guest->onlinetime_us, zvm_tree::value_of("onlinetime_us", 2));
    EXPECT_EQ(guest->cputime_us, zvm_tree::value_of("cpus/cputime_us", 2));
    EXPECT_EQ(guest->mem_share_kib, zvm_tree::value_of("mem/share_KiB", 2));
    EXPECT_EQ(guest->samples_total, zvm_tree::value_of("samples/total", 2));
    EXPECT_EQ(static_cast<uint64_t>(guest->capped), zvm_tree::value_of("cpus/capped", 2));
    EXPECT_EQ(zvm_tree::report(*record, zvm_tree::model(tree().root())), "");
}

TEST_F(Zvm, TheModelSeesAFieldThatDiffersFromItsFile) {
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    record->guests[1].samples_idle = 7;
    record->guests[0].incomplete = 1;
    const std::string report = zvm_tree::report(*record, zvm_tree::model(tree().root()));
    EXPECT_NE(report.find("samples/idle: 7, expected"), std::string::npos) << report;
    EXPECT_NE(report.find("incomplete 1 with no field marked"), std::string::npos) << report;
}

// A guest with something wrong in one file or directory: the field (or the
// directory's fields) marked, the guest incomplete and still listed, every
// other value read.
struct GuestFault {
    const char *name;
    std::function<void(fixture::Tree &)> damage;
    const char *marked; // a file whose field must be marked
};

std::function<void(fixture::Tree &)> write(const std::string &file, const std::string &text) {
    return [=](fixture::Tree &t) { fixture::write_file(t.path("systems/LINUX01/" + file), text); };
}
std::function<void(fixture::Tree &)> remove(const std::string &file) {
    return [=](fixture::Tree &t) {
        ASSERT_EQ(system(("rm -r '" + t.path("systems/LINUX01/" + file) + "'").c_str()), 0);
    };
}

const GuestFault GUEST_FAULTS[] = {
    {"missing_online_time", remove("onlinetime_us"), "onlinetime_us"},
    {"missing_total", remove("samples/total"), "samples/total"},
    {"no_memory_directory", remove("mem"), "mem/used_KiB"},
    {"no_cpus_directory", remove("cpus"), "cpus/count"},
    {"empty_counter", write("cpus/cputime_us", ""), "cpus/cputime_us"},
    {"letters", write("mem/max_KiB", "lots\n"), "mem/max_KiB"},
    {"counter_past_64_bits", write("samples/idle", "18446744073709551616\n"), "samples/idle"},
    {"counter_of_all_ones", write("samples/idle", "18446744073709551615\n"), "samples/idle"},
    {"capped_of_two", write("cpus/capped", "2\n"), "cpus/capped"},
    // A value is digits and at most one newline: a sign, another base, an
    // exponent, blanks or a second line are no number the field can hold.
    {"minus_sign", write("cpus/cputime_us", "-2\n"), "cpus/cputime_us"},
    {"minus_sign_on_memory", write("mem/used_KiB", "-100\n"), "mem/used_KiB"},
    {"plus_sign", write("samples/other", "+5\n"), "samples/other"},
    {"exponent", write("cpus/cputime_us", "1e3\n"), "cpus/cputime_us"},
    {"hexadecimal", write("mem/min_KiB", "0x10\n"), "mem/min_KiB"},
    {"leading_blank", write("samples/idle", " 12\n"), "samples/idle"},
    {"trailing_blank", write("samples/idle", "12 \n"), "samples/idle"},
    {"carriage_return", write("onlinetime_us", "12\r\n"), "onlinetime_us"},
    {"second_line", write("samples/total", "12\n34\n"), "samples/total"},
    {"two_newlines", write("samples/total", "12\n\n"), "samples/total"},
    {"newline_alone", write("cpus/weight_min", "\n"), "cpus/weight_min"},
    {"digits_then_a_nul", write("cpus/weight_max", std::string("12\0", 3)), "cpus/weight_max"},
    {"count_past_32_bits", write("cpus/count", "2147483648\n"), "cpus/count"},
    {"directory_for_a_value",
     [](fixture::Tree &t) {
         ASSERT_EQ(unlink(t.path("systems/LINUX01/cpus/weight_cur").c_str()), 0);
         t.add({dir("systems/LINUX01/cpus/weight_cur")});
     },
     "cpus/weight_cur"},
    {"link_for_a_directory",
     [](fixture::Tree &t) {
         ASSERT_EQ(rename(t.path("systems/LINUX01/samples").c_str(), t.path("elsewhere").c_str()),
                   0);
         t.add({fixture::link("systems/LINUX01/samples", t.path("elsewhere"))});
     },
     "samples/cpu_using"},
};

class ZvmGuestFault : public Zvm, public ::testing::WithParamInterface<GuestFault> {};

TEST_P(ZvmGuestFault, MarksTheFieldAndKeepsTheGuest) {
    const GuestFault &f = GetParam();
    f.damage(tree());
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->guest_count, 2);
    const zvm_guest_record *guest = find_guest(*record, "LINUX01");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->incomplete, 1);
    EXPECT_EQ(find_guest(*record, "LINUX02")->incomplete, 0);
    EXPECT_TRUE(zvm_tree::marked(*guest, f.marked)) << f.marked;
    EXPECT_EQ(zvm_tree::report(*record, zvm_tree::model(tree().root())), "");
}

INSTANTIATE_TEST_SUITE_P(, ZvmGuestFault, ::testing::ValuesIn(GUEST_FAULTS), CaseName());

TEST_F(Zvm, DigitsWithoutANewlineAndLeadingZerosAreAValue) {
    fixture::write_file(tree().path("systems/LINUX01/cpus/cputime_us"), "4711");
    fixture::write_file(tree().path("systems/LINUX01/samples/total"), "00042\n");
    fixture::write_file(tree().path("systems/LINUX01/mem/max_KiB"), "18446744073709551614\n");
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    const zvm_guest_record *guest = find_guest(*record, "LINUX01");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->incomplete, 0);
    EXPECT_EQ(guest->cputime_us, 4711U);
    EXPECT_EQ(guest->samples_total, 42U);
    EXPECT_EQ(guest->mem_max_kib, UINT64_MAX - 1);
}

TEST_F(Zvm, AnUnreadableGuestDirectoryIsListedWithEveryFieldMarked) {
    ASSERT_EQ(chmod(tree().path("systems/LINUX01").c_str(), 0), 0);
    ASSERT_EQ(chmod(tree().path("update").c_str(), 0666), 0);
    ASSERT_EQ(child::run_unprivileged([&] {
                  const zvm_tree::Record record = take();
                  ASSERT_NE(record, nullptr);
                  const zvm_guest_record *guest = find_guest(*record, "LINUX01");
                  ASSERT_NE(guest, nullptr);
                  EXPECT_EQ(guest->incomplete, 1);
                  EXPECT_EQ(guest->cpu_count, -1);
                  EXPECT_EQ(guest->capped, -1);
                  EXPECT_EQ(guest->onlinetime_us, UINT64_MAX);
                  EXPECT_EQ(guest->samples_total, UINT64_MAX);
                  EXPECT_EQ(find_guest(*record, "LINUX02")->incomplete, 0);
              }),
              0);
}

TEST_F(Zvm, NamesOfEveryKindAreKeptAndEntriesThatAreNoGuestPassedOver) {
    const std::string longest(255, 'g');
    tree().add(zvm_tree::guest(longest, 3) + zvm_tree::guest("with space", 4) +
               zvm_tree::guest("tab\tnew\nline", 5) + zvm_tree::guest("\xff\x07", 6) +
               zvm_tree::guest(".hidden", 7) +
               std::vector<fixture::Entry>{file("systems/README", "no guest\n"),
                                           fixture::link("systems/LINK", "LINUX01"),
                                           dir("systems/EMPTY")});
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->guest_count, 7);
    EXPECT_NE(find_guest(*record, longest), nullptr);
    EXPECT_NE(find_guest(*record, "tab\tnew\nline"), nullptr);
    EXPECT_EQ(find_guest(*record, ".hidden"), nullptr);
    EXPECT_EQ(find_guest(*record, "LINK"), nullptr);
    const zvm_guest_record *empty = find_guest(*record, "EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->incomplete, 1);
    EXPECT_EQ(zvm_tree::report(*record, zvm_tree::model(tree().root())), "");
}

struct RootCase {
    const char *name;
    std::vector<fixture::Entry> entries;
    int32_t cpu_count;
    int32_t guest_count;
};

class ZvmRoot : public Zvm, public ::testing::WithParamInterface<RootCase> {};

TEST_P(ZvmRoot, TheRootsCountAndAnEmptyGuestList) {
    const RootCase &c = GetParam();
    build(c.entries);
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cpu_count, c.cpu_count);
    EXPECT_EQ(record->guest_count, c.guest_count);
    EXPECT_EQ(zvm_tree::report(*record, zvm_tree::model(tree().root())), "");
}

INSTANTIATE_TEST_SUITE_P(
    , ZvmRoot,
    ::testing::Values(RootCase{"no_cpu_count", zvm_tree::hypervisor(STAMP, -1), -1, 0},
                      RootCase{"cpu_count_of_letters",
                               zvm_tree::hypervisor(STAMP, -1) +
                                   std::vector<fixture::Entry>{file("cpus/count", "x\n")},
                               -1, 0},
                      RootCase{"no_cpus_directory",
                               {file("update", "1700000000\n"),
                                file("hyp/type", "z/VM Hypervisor\n"), dir("systems")},
                               -1,
                               0},
                      RootCase{"no_guests", zvm_tree::hypervisor(STAMP, 0), 0, 0},
                      // Like every directory below the root, cpus is not
                      // followed where it is a link.
                      RootCase{"cpus_a_link",
                               {file("update", "1700000000\n"),
                                file("hyp/type", "z/VM Hypervisor\n"), dir("elsewhere"),
                                file("elsewhere/count", "31337\n"),
                                fixture::link("cpus", "elsewhere"), dir("systems")},
                               -1,
                               0}),
    CaseName());

// What the call gives where no snapshot of a z/VM tree can be taken.
struct Refusal {
    const char *name;
    std::vector<fixture::Entry> entries;
    int error;
};

class ZvmRefusal : public Zvm, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ZvmRefusal, GivesNullWithItsErrno) {
    const Refusal &r = GetParam();
    build(r.entries);
    EXPECT_EQ(take_error(), r.error) << strerrorname_np(take_error());
}

std::vector<fixture::Entry> lpar_tree() {
    return fixture::hypervisor(STAMP) +
           fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n");
}

INSTANTIATE_TEST_SUITE_P(
    , ZvmRefusal,
    ::testing::Values(
        Refusal{"lpar_tree", lpar_tree(), EMEDIUMTYPE},
        Refusal{
            "no_type", {file("update", "1700000000\n"), dir("cpus"), dir("systems")}, EMEDIUMTYPE},
        Refusal{"type_with_carriage_return", zvm_tree::hypervisor(STAMP, 1, "z/VM Hypervisor\r\n"),
                EMEDIUMTYPE},
        Refusal{"no_update_file", {file("hyp/type", "z/VM Hypervisor\n"), dir("systems")}, ENOENT},
        Refusal{"stamp_two_seconds_old", zvm_tree::hypervisor(STAMP - 2), ESTALE},
        Refusal{"no_guests_directory",
                {file("update", "1700000000\n"), file("hyp/type", "z/VM Hypervisor\n")},
                ENOENT}),
    CaseName());

// A guests' directory that cannot be listed, or listed but not searched
// (no guest in it can be looked up), fails the call: it is no tree without
// guests.
TEST_F(Zvm, AGuestsDirectoryThatCannotBeListedOrSearchedGivesItsErrno) {
    ASSERT_EQ(chmod(tree().path("update").c_str(), 0666), 0);
    for (const mode_t mode : {0444, 0111, 0}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(tree().path("systems").c_str(), mode), 0);
        ASSERT_EQ(child::run_unprivileged([&] { EXPECT_EQ(take_error(), EACCES); }), 0);
    }
}

TEST_F(Zvm, ARootOfNullIsInvalid) {
    errno = 0;
    EXPECT_EQ(get_zvm_info(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    release_zvm_info(nullptr);
}

TEST_F(Zvm, AnUpdateFileThatCannotBeWrittenGivesItsErrorAndNothingIsRead) {
    ASSERT_EQ(chmod(tree().path("update").c_str(), 0644), 0); // root's
    ASSERT_EQ(child::run_unprivileged([&] {
                  EXPECT_EQ(take_error(), EACCES);
                  EXPECT_EQ(faults::calls(faults::Call::getdents64), 0);
              }),
              0);
}

TEST_F(Zvm, AStampThatChangesDuringBothWalksGivesAgain) {
    during_walk(1, [&] { fixture::write_file(tree().path("update"), "1700000001\n"); });
    EXPECT_EQ(take_error(), EAGAIN);
    EXPECT_EQ(faults::calls(faults::Call::write), 1); // one refresh per call
}

TEST_F(Zvm, ASecondWalkFollowsAFailedOne) {
    faults::fail(faults::Call::getdents64, 1, EIO);
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->guest_count, 2);
    faults::reset();
    faults::set_clock(STAMP);
    faults::fail(faults::Call::getdents64, 1, EIO, true);
    EXPECT_EQ(take_error(), EIO);
}

// A refresh removes the whole tree and rebuilds it, in a z/VM tree the type
// first: a walk that meets a guest half-built reads the stamp of before.
TEST_F(Zvm, AGuestRemovedUnderTheWalkIsNoSnapshotOfIt) {
    during_walk(
        1,
        [&] {
            ASSERT_EQ(system(("rm -r '" + tree().path("systems/LINUX01/mem") + "'").c_str()), 0);
            fixture::rebuild_directory(tree().path("systems/LINUX01"));
        },
        "systems/LINUX01/mem");
    const zvm_tree::Record record = take();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->guest_count, 2);
    EXPECT_EQ(find_guest(*record, "LINUX01")->incomplete, 1); // the second walk, as it is now
    EXPECT_EQ(faults::calls(faults::Call::getdents64), 4);    // two walks, each listing once
}

TEST_F(Zvm, ReadsNoMountTable) {
    tree().add(zvm_tree::guest("LINUX03", 3));
    ASSERT_NE(take(), nullptr);
    EXPECT_EQ(faults::calls(faults::Call::table_open), 0);
    EXPECT_EQ(faults::calls(faults::Call::poll), 0);
}

TEST_F(Zvm, ARecordThatCannotBeAllocatedGivesNoMemory) {
    faults::fail(faults::Call::calloc, 1, ENOMEM, true);
    EXPECT_EQ(take_error(), ENOMEM);
}

// The library's own call on a z/VM tree: the guests as systems without CPUs
// (the files of cpus/ are no CPU directories) and with their systems
// unreadable (a guest has no systems/), the root without CPUs.
TEST_F(Zvm, TheLibrarysCallShowsGuestsAsSystemsWithoutCpus) {
    const records::Tree root(get_hypervisor_info(tree().root().c_str()));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "z/VM Hypervisor");
    EXPECT_EQ(root->cpu_count, 0);
    ASSERT_EQ(root->system_count, 2);
    for (int i = 0; i < root->system_count; ++i) {
        EXPECT_EQ(root->systems[i].cpu_count, 0);
        EXPECT_EQ(root->systems[i].system_count, -1);
    }
}

// The stack and descriptors of a call do not grow with the guests.
constexpr int MANY_GUESTS = 300;
// A build with AddressSanitizer pads every frame and keeps frames of its
// own beside the stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t CALL_STACK = size_t{16} * 64 * 1024;
#else
constexpr size_t CALL_STACK = size_t{64} * 1024;
#endif

std::vector<fixture::Entry> many_guests() {
    std::vector<fixture::Entry> entries = zvm_tree::hypervisor();
    for (int i = 0; i < MANY_GUESTS; ++i) {
        entries += zvm_tree::guest("G" + std::to_string(i), static_cast<uint64_t>(i));
    }
    return entries;
}

// Fills every free descriptor below the highest open one, and returns the
// lowest free one then: the limit that leaves exactly n descriptors to a
// call is that plus n.
int lowest_free_descriptor() {
    int highest = -1;
    DIR *fds = opendir("/proc/self/fd");
    while (const dirent *entry = fds != nullptr ? readdir(fds) : nullptr) {
        highest = std::max(highest, atoi(entry->d_name));
    }
    if (fds != nullptr) {
        closedir(fds);
    }
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || fd > highest) {
            (void)close(fd);
            return fd;
        }
    }
}

// The status of a child that could not set the descriptor limit.
constexpr int NO_LIMIT = 77;

// Takes a snapshot in a thread whose stack has the given size, with only
// the given number of descriptors left to the process.
zvm_tree::Record take_limited(const std::string &root, size_t stack, int descriptors) {
    // Where the limit cannot be set (valgrind keeps the descriptors at the
    // top for itself), the child ends with NO_LIMIT.
    const int lowest = lowest_free_descriptor();
    rlimit limit{};
    (void)getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest + descriptors);
    if (lowest < 3 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _exit(NO_LIMIT);
    }
    struct Call {
        const char *root;
        zvm_record *record;
        int error;
    } call{root.c_str(), nullptr, 0};
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_attr_init(&attributes), 0);
    EXPECT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
    pthread_t thread;
    EXPECT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      auto *c = static_cast<Call *>(argument);
                      errno = 0;
                      c->record = get_zvm_info(c->root);
                      c->error = errno;
                      return nullptr;
                  },
                  &call),
              0);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    (void)pthread_attr_destroy(&attributes);
    errno = call.error;
    return zvm_tree::Record(call.record);
}

// The stack and the descriptors of a call do not grow with the guests: five
// descriptors and 64 KiB of stack are enough for many; four are not.
TEST_F(Zvm, ManyGuestsInFiveDescriptorsAndA64KibStack) {
    build(many_guests());
    const zvm_tree::Expected expected = zvm_tree::model(tree().root());
    const int status = child::run([&] {
        const zvm_tree::Record record = take_limited(tree().root(), CALL_STACK, 5);
        ASSERT_NE(record, nullptr) << strerrorname_np(errno);
        EXPECT_EQ(zvm_tree::report(*record, expected), "");
    });
    if (status == NO_LIMIT) {
        GTEST_SKIP() << "the descriptor limit cannot be set here";
    }
    ASSERT_EQ(status, 0);
    ASSERT_EQ(child::run([&] {
                  EXPECT_EQ(take_limited(tree().root(), CALL_STACK, 4), nullptr);
                  EXPECT_EQ(errno, EMFILE);
              }),
              0);
}

} // namespace
