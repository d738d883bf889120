// SPDX-License-Identifier: MIT
// Fault sweeps over the shared objects: on a three-level tree, and for the
// z/VM object on a tree of guests, fail the k-th allocation, and the k-th
// call of each system call the object makes, for every k until a snapshot
// completes without meeting the failure; once as a single failure and once
// for good. Every point runs in a forked process of its own, so that state
// one call leaves behind (the switch to modification time stamps) hides no
// later point. Each point must end in null or a sound snapshot that shows
// every CPU and system (every guest) of the fixture, leave no block and no
// descriptor behind, and leave the process able to take a full snapshot.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hypervisor_snapshot.h"
#include "shim.h"
#include "support/fixture_tree.h"
#include "support/tree_check.h"
#include "support/zvm_tree.h"
#include "zvm_snapshot.h"

namespace {

using fixture::dir;
using fixture::file;
using shim::Call;

using fixture::STAMP;
// More than any sweep needs; a sweep that gets here does not end.
constexpr long POINT_LIMIT = 5000;

// A root with 12 CPUs, two partitions, one of them with a nested system, a
// plain file among the systems, and plain files with long names enough that
// the systems listing takes several reads and moves names to the heap.
std::vector<fixture::Entry> three_levels() {
    std::vector<fixture::Entry> entries = fixture::hypervisor(STAMP);
    for (int i = 0; i < 12; ++i) {
        entries += fixture::cpu("cpus/" + std::to_string(i), "CP\n",
                                std::to_string(1000 + i) + "\n", "", "");
    }
    entries += fixture::cpu("systems/LP1/cpus/0", "IFL\n", "11\n", "12\n", "13\n");
    entries += fixture::cpu("systems/LP1/cpus/1", "CP\n", "21\n", "22\n", "23\n");
    entries += fixture::cpu("systems/LP1/systems/G1/cpus/0", "CP\n", "31\n", "32\n", "33\n");
    entries.push_back(dir("systems/LP1/systems/G1/systems"));
    entries += fixture::cpu("systems/LP2/cpus/0", "ZIIP\n", "41\n", "42\n", "43\n");
    entries.push_back(file("systems/README", "not a system\n"));
    for (int i = 0; i < 40; ++i) {
        entries.push_back(file("systems/" + std::to_string(i) + std::string(200, 'x'), ""));
    }
    return entries;
}

enum class Stamps {
    content,    // the update file is readable and holds the stamp
    mtime_only, // the process reads stamps from modification times
};

struct Setting {
    std::string root;
    std::string update;
    check::Level model;        // of an LPAR tree
    zvm_tree::Expected guests; // of a z/VM tree
    Stamps stamps = Stamps::content;
};

// The call a sweep goes through: it takes a snapshot of the setting's root
// (null when it gives none), checks one (exact: nothing may be degraded; the
// paths refused with EACCES since the start are passed) and releases it.
struct Subject {
    void *(*take)(const char *root);
    std::vector<std::string> (*check)(const void *snapshot, const Setting &setting, long stamp,
                                      bool exact);
    void (*release)(void *snapshot);
};

// What a point's process reports back.
struct Outcome {
    bool met = false;
    bool tree = false;
    char fault[768] = {};
    char source[128] = {}; // for allocations: which call allocated
    char problems[4096] = {};
};

std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != own) {
            fds.insert(atoi(entry->d_name));
        }
    }
    closedir(dir);
    return fds;
}

// Removes from the model what an EACCES on its directory test rightly
// hides: the CPU or system whose directory could not be opened.
void drop_refused(check::Level &model, const std::string &root, const std::string &path) {
    if (path.compare(0, root.size() + 1, root + "/") != 0) {
        return;
    }
    std::vector<std::string> parts;
    std::stringstream rest(path.substr(root.size() + 1));
    for (std::string part; std::getline(rest, part, '/');) {
        parts.push_back(part);
    }
    check::Level *level = &model;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string &name = parts[i + 1];
        if (parts[i] == "cpus") {
            if (i + 2 == parts.size()) {
                std::erase_if(level->cpus, [&](const check::Cpu &cpu) { return cpu.name == name; });
            }
            return;
        }
        if (parts[i] != "systems") {
            return;
        }
        auto it = std::find_if(level->systems.begin(), level->systems.end(),
                               [&](const check::Level &system) { return system.name == name; });
        if (it == level->systems.end()) {
            return;
        }
        if (i + 2 == parts.size()) {
            level->systems.erase(it);
            return;
        }
        level = &*it;
    }
}

void check_levels(const system_record &level, int32_t expected, const std::string &where,
                  std::vector<std::string> &out) {
    if (level.level != expected) {
        out.push_back(where + ": level " + std::to_string(level.level));
    }
    for (int i = 0; level.systems != nullptr && i < level.system_count; ++i) {
        check_levels(level.systems[i], LEVEL_SYSTEM, where + "/" + level.systems[i].name, out);
    }
}

// The checks of one snapshot; exact: nothing may be degraded.
std::vector<std::string> check_tree(const system_record &tree, const check::Level &model,
                                    long stamp, bool exact) {
    std::vector<std::string> out = check::invariants(tree);
    const std::vector<std::string> differences = check::compare(
        tree, model, exact ? check::Degradation::none : check::Degradation::documented);
    out.insert(out.end(), differences.begin(), differences.end());
    check_levels(tree, LEVEL_HYPERVISOR, "root", out);
    if (tree.stamp != stamp) {
        out.push_back("root: stamp " + std::to_string(tree.stamp) + ", expected " +
                      std::to_string(stamp));
    }
    return out;
}

std::vector<std::string> check_lpar(const void *snapshot, const Setting &setting, long stamp,
                                    bool exact) {
    check::Level model = setting.model;
    for (int i = 0; i < shim::refused_count(); ++i) {
        drop_refused(model, setting.root, shim::refused_path(i));
    }
    return check_tree(*static_cast<const system_record *>(snapshot), model, stamp, exact);
}

const Subject LPAR{
    [](const char *root) -> void * { return get_hypervisor_info(root); }, check_lpar,
    [](void *snapshot) { release_hypervisor_info(static_cast<system_record *>(snapshot)); }};

// A z/VM snapshot shows every guest of the model; where a failure was met,
// a field may be marked instead of its value.
std::vector<std::string> check_zvm(const void *snapshot, const Setting &setting, long stamp,
                                   bool exact) {
    const auto &record = *static_cast<const zvm_record *>(snapshot);
    // A guest whose lookup was refused fails the walk: no record leaves it
    // out.
    std::vector<std::string> out = zvm_tree::invariants(record);
    const std::vector<std::string> differences = zvm_tree::compare(record, setting.guests, !exact);
    out.insert(out.end(), differences.begin(), differences.end());
    if (strcmp(record.type, "z/VM Hypervisor") != 0) {
        out.push_back(std::string("type ") + record.type);
    }
    if (record.stamp != stamp) {
        out.push_back("stamp " + std::to_string(record.stamp) + ", expected " +
                      std::to_string(stamp));
    }
    return out;
}

const Subject ZVM{[](const char *root) -> void * { return get_zvm_info(root); }, check_zvm,
                  [](void *snapshot) { release_zvm_info(static_cast<zvm_record *>(snapshot)); }};

long expected_stamp(const Setting &setting) {
    if (setting.stamps == Stamps::content) {
        return STAMP;
    }
    struct stat status {};
    return stat(setting.update.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

std::string describe(const shim::Fault &fault) {
    std::string text = std::string(shim::name(fault.call)) + " " + strerrorname_np(fault.error);
    if (fault.path[0] != '\0') {
        text += std::string(" on ") + fault.path;
    }
    if (fault.call == Call::open) {
        text += (fault.open_flags & O_ACCMODE) == O_WRONLY ? " (write)" : " (read)";
    }
    if (fault.caller[0] != '\0') {
        text += std::string(" from ") + fault.caller;
    }
    return text;
}

// Turns the process's stamps over to modification times, as a refused open
// of the update file for reading does, and lets the clock follow them. That
// open comes after the update file's for the refresh request and the
// hypervisor type's.
void switch_to_mtime_stamps(const Subject &subject, const Setting &setting) {
    shim::clock_follows_mtime(setting.update.c_str());
    shim::start({Call::open, 2 + seams::type_opens(), EACCES, false});
    void *snapshot = subject.take(setting.root.c_str());
    shim::stop();
    subject.release(snapshot);
}

// Appends problem lines to the outcome's fixed buffer, so that no heap
// block of the checks outlives them.
void note(Outcome &outcome, const std::vector<std::string> &lines, const char *prefix = "") {
    for (const std::string &line : lines) {
        const size_t used = strlen(outcome.problems);
        snprintf(outcome.problems + used, sizeof outcome.problems - used, "  %s%s\n", prefix,
                 line.c_str());
    }
}

// The body of one point, in its own process. Between the two measures of
// what is allocated, only the library's blocks may stay: the checks keep
// nothing on the heap past their own scope.
Outcome run_point(const Subject &subject, const Setting &setting, const shim::Plan &plan) {
    Outcome outcome;
    if (setting.stamps == Stamps::mtime_only) {
        switch_to_mtime_stamps(subject, setting);
    }
    const std::set<int> fds_before = open_descriptors();
    const long held_before = shim::held();

    shim::start(plan);
    void *tree = subject.take(setting.root.c_str());
    shim::stop();

    const shim::Fault fault = shim::fault();
    outcome.met = fault.met;
    outcome.tree = tree != nullptr;
    if (fault.met) {
        snprintf(outcome.fault, sizeof outcome.fault, "%s", describe(fault).c_str());
        snprintf(outcome.source, sizeof outcome.source, "%s", fault.caller);
    }
    if (tree != nullptr) {
        note(outcome, subject.check(tree, setting, expected_stamp(setting), !fault.met));
    } else if (!fault.met) {
        note(outcome, {"null without a failure"});
    }
    subject.release(tree);
    const long held_after = shim::held();
    if (held_after != held_before) {
        note(outcome, {std::to_string(held_after - held_before) +
                       (shim::SWEEPS_ALLOCATIONS ? " blocks" : " bytes") + " left allocated"});
    }
    if (open_descriptors() != fds_before) {
        note(outcome, {"descriptors left open"});
    }

    // The next call, without failures, takes the whole tree. A refused read
    // of the update file has rightly turned stamps over to modification
    // times; the clock follows them then.
    bool stamps_by_mtime = setting.stamps == Stamps::mtime_only;
    for (int i = 0; i < shim::refused_count(); ++i) {
        stamps_by_mtime = stamps_by_mtime || setting.update == shim::refused_path(i);
    }
    if (stamps_by_mtime) {
        shim::clock_follows_mtime(setting.update.c_str());
    }
    Setting after = setting;
    after.stamps = stamps_by_mtime ? Stamps::mtime_only : Stamps::content;
    shim::start({});
    void *next = subject.take(setting.root.c_str());
    shim::stop();
    if (next == nullptr) {
        note(outcome, {"the next call gives null"});
    } else {
        note(outcome, subject.check(next, setting, expected_stamp(after), true), "next call: ");
    }
    subject.release(next);
    return outcome;
}

// Runs one point in a forked process and collects its outcome.
Outcome fork_point(const Subject &subject, const Setting &setting, const shim::Plan &plan) {
    fflush(stdout);
    fflush(stderr);
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const Outcome outcome = run_point(subject, setting, plan);
        const char *data = reinterpret_cast<const char *>(&outcome);
        for (size_t done = 0; done < sizeof outcome;) {
            const ssize_t n = write(channel[1], data + done, sizeof outcome - done);
            if (n <= 0) {
                _exit(2);
            }
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    Outcome outcome;
    size_t done = 0;
    char *data = reinterpret_cast<char *>(&outcome);
    while (pid > 0 && done < sizeof outcome) {
        const ssize_t n = read(channel[0], data + done, sizeof outcome - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(channel[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || done != sizeof outcome) {
        Outcome crashed;
        crashed.met = true;
        snprintf(crashed.problems, sizeof crashed.problems, "  the point's process %s %d\n",
                 WIFSIGNALED(status) ? "died of signal" : "ended with status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        return crashed;
    }
    return outcome;
}

struct Figures {
    long points = 0; // points at which the failure was met
    long trees = 0;
    long nulls = 0;
    std::map<std::string, long> sources; // allocation points by their call
};

// Sweeps k = 1, 2, ... until a call completes without meeting the failure.
Figures sweep(const Subject &subject, const Setting &setting, Call call, int error,
              bool persistent) {
    Figures figures;
    for (long k = 1; k <= POINT_LIMIT; ++k) {
        const Outcome outcome = fork_point(subject, setting, {call, k, error, persistent});
        if (outcome.problems[0] != '\0') {
            ADD_FAILURE() << shim::name(call) << " #" << k << (persistent ? " onwards" : "")
                          << " failing with " << strerrorname_np(error) << ": "
                          << (outcome.met ? outcome.fault : "not met") << ", "
                          << (outcome.tree ? "tree" : "null") << "\n"
                          << outcome.problems;
        }
        if (!outcome.met) {
            return figures;
        }
        ++figures.points;
        ++(outcome.tree ? figures.trees : figures.nulls);
        if (outcome.source[0] != '\0') {
            ++figures.sources[outcome.source];
        }
    }
    ADD_FAILURE() << shim::name(call) << " sweep did not end within " << POINT_LIMIT << " points";
    return figures;
}

void print(const std::string &what, const Figures &figures) {
    printf("[ sweep    ] %-36s %4ld points: %4ld trees, %4ld null\n", what.c_str(), figures.points,
           figures.trees, figures.nulls);
    for (const auto &[source, count] : figures.sources) {
        printf("[ sweep    ]     %-32s %4ld\n", source.c_str(), count);
    }
}

// The fixture, the mount table naming it, the clock at its stamp, and one
// snapshot taken beforehand, so that the C library's one-time set-up is done
// before the points fork off.
class Sweep : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = std::make_unique<fixture::MountedTree>(three_levels());
        shim::set_mount_table(tree_->mount_table().c_str());
        shim::set_clock(STAMP);
        setting_.root = tree_->root();
        setting_.update = tree_->path("update");
        setting_.model = check::model(tree_->root());
        system_record *tree = get_hypervisor_info(setting_.root.c_str());
        ASSERT_NE(tree, nullptr);
        const std::vector<std::string> problems = check_tree(*tree, setting_.model, STAMP, true);
        release_hypervisor_info(tree);
        ASSERT_TRUE(problems.empty()) << problems.front();
    }
    void TearDown() override { shim::set_mount_table(""); }

    Setting setting_;

  private:
    std::unique_ptr<fixture::MountedTree> tree_;
};

// The checks the sweeps rest on: the shim sees the C library's own
// allocations, a block left allocated, and a descriptor left open.
TEST_F(Sweep, TheShimSeesTheCLibrarysAllocationsAndWhatIsLeft) {
    const std::set<int> fds = open_descriptors();
    const long held = shim::held();
    shim::start({});
    char *copy = strdup("name");
    DIR *dir = opendir(setting_.root.c_str());
    const int fd = open(setting_.update.c_str(), O_RDONLY);
    FILE *file = fdopen(dup(fd), "r");
    shim::stop();
    if (shim::SWEEPS_ALLOCATIONS) {
        EXPECT_EQ(shim::calls(Call::alloc), 3) << "strdup, opendir, fdopen";
        EXPECT_EQ(shim::held(), held + 3);
    } else {
        EXPECT_GT(shim::held(), held);
    }
    EXPECT_NE(open_descriptors(), fds);
    free(copy);
    closedir(dir);
    fclose(file);
    EXPECT_EQ(shim::held(), held);
    EXPECT_NE(open_descriptors(), fds);
    close(fd);
    EXPECT_EQ(open_descriptors(), fds);

    if (!shim::SWEEPS_ALLOCATIONS) {
        return;
    }
    // The k-th allocation inside a C library call fails that call.
    shim::start({Call::alloc, 1, ENOMEM, false});
    EXPECT_EQ(opendir(setting_.root.c_str()), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    shim::stop();
    EXPECT_TRUE(shim::fault().met);
    EXPECT_EQ(strncmp(shim::fault().caller, "malloc in ", 10), 0) << shim::fault().caller;
}

#define SKIP_WITHOUT_INTERPOSED_ALLOCATIONS()                                                      \
    if (!shim::SWEEPS_ALLOCATIONS) {                                                               \
        GTEST_SKIP() << "the allocation sweep interposes malloc, which the sanitizer's allocator " \
                        "does not allow; the plain build runs it";                                 \
    }

TEST_F(Sweep, EveryAllocationFailingOnce) {
    SKIP_WITHOUT_INTERPOSED_ALLOCATIONS();
    print("allocation ENOMEM, once", sweep(LPAR, setting_, Call::alloc, ENOMEM, false));
}

TEST_F(Sweep, EveryAllocationFailingForGood) {
    SKIP_WITHOUT_INTERPOSED_ALLOCATIONS();
    Figures figures = sweep(LPAR, setting_, Call::alloc, ENOMEM, true);
    figures.sources.clear(); // the same points as above
    print("allocation ENOMEM, for good", figures);
}

struct SystemCall {
    Call call;
    int error;
    Stamps stamps;
};

// The library's system calls, each with the errors it can meet there.
const SystemCall SYSTEM_CALLS[] = {
    {Call::open, EMFILE, Stamps::content},       // update, stamps, listings, directory tests
    {Call::open, EACCES, Stamps::content},       // a refused stamp read turns to mtimes, a
                                                 // refused entry is no CPU or system
    {Call::open, EINTR, Stamps::content},        //
    {Call::getdents64, EIO, Stamps::content},    // a listing cut short fails
    {Call::fstat, EIO, Stamps::content},         // identities and link checks fail the level
    {Call::write, EIO, Stamps::content},         // the refresh request
    {Call::write, EINTR, Stamps::content},       //
    {Call::read, EIO, Stamps::content},          // the reads of stamps and value files
    {Call::read, EINTR, Stamps::content},        //
    {Call::read, EIO, Stamps::mtime_only},       // value files alone
    {Call::table_open, EMFILE, Stamps::content}, // the level value of every level
    {Call::table_open, ENOMEM, Stamps::content}, //
    {Call::poll, ENOMEM, Stamps::content},       // whether the mount table changed
    {Call::poll, EINTR, Stamps::content},        //
    {Call::stat, EIO, Stamps::content},          // the mount table's status
    {Call::stat, EIO, Stamps::mtime_only},       // stamps from modification times
    {Call::stat, EACCES, Stamps::mtime_only},    //
    {Call::open, EMFILE, Stamps::mtime_only},    // value files while stamps come from mtimes
};

// Sweeps each row's call, once and for good.
void sweep_system_calls(const Subject &subject, const Setting &base,
                        const std::vector<SystemCall> &rows) {
    Figures total;
    for (const SystemCall &row : rows) {
        for (const bool persistent : {false, true}) {
            Setting setting = base;
            setting.stamps = row.stamps;
            const Figures figures = sweep(subject, setting, row.call, row.error, persistent);
            print(std::string(shim::name(row.call)) + " " + strerrorname_np(row.error) +
                      (persistent ? ", for good" : ", once") +
                      (row.stamps == Stamps::mtime_only ? " (mtime)" : ""),
                  figures);
            EXPECT_GT(figures.points, 0) << shim::name(row.call) << " is never called";
            total.points += figures.points;
            total.trees += figures.trees;
            total.nulls += figures.nulls;
        }
    }
    print("all system calls", total);
}

TEST_F(Sweep, EverySystemCallFailing) {
    sweep_system_calls(LPAR, setting_, {std::begin(SYSTEM_CALLS), std::end(SYSTEM_CALLS)});
}

// Three complete guests, one without its memory values and one whose
// directory is empty, a plain file among the guests, and plain files with
// long names enough that the listing takes several reads and moves names
// to the heap.
std::vector<fixture::Entry> zvm_guests() {
    std::vector<fixture::Entry> entries = zvm_tree::hypervisor(STAMP, 8);
    for (int i = 1; i <= 3; ++i) {
        entries += zvm_tree::guest("LINUX0" + std::to_string(i), static_cast<uint64_t>(i));
    }
    for (const fixture::Entry &entry : zvm_tree::guest("NOMEM", 4)) {
        if (entry.path.find("/mem") == std::string::npos) {
            entries.push_back(entry);
        }
    }
    entries.push_back(dir("systems/EMPTY"));
    entries.push_back(file("systems/README", "not a guest\n"));
    for (int i = 0; i < 40; ++i) {
        entries.push_back(file("systems/" + std::to_string(i) + std::string(200, 'x'), ""));
    }
    return entries;
}

// The z/VM tree, its model, the clock at its stamp, and one snapshot taken
// beforehand.
class ZvmSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = std::make_unique<fixture::Tree>(zvm_guests());
        shim::set_clock(STAMP);
        setting_.root = tree_->root();
        setting_.update = tree_->path("update");
        setting_.guests = zvm_tree::model(tree_->root());
        zvm_record *record = get_zvm_info(setting_.root.c_str());
        ASSERT_NE(record, nullptr);
        const std::vector<std::string> problems = check_zvm(record, setting_, STAMP, true);
        release_zvm_info(record);
        ASSERT_TRUE(problems.empty()) << problems.front();
        ASSERT_EQ(setting_.guests.guests.size(), 5U);
    }

    Setting setting_;

  private:
    std::unique_ptr<fixture::Tree> tree_;
};

TEST_F(ZvmSweep, EveryAllocationFailingOnce) {
    SKIP_WITHOUT_INTERPOSED_ALLOCATIONS();
    print("allocation ENOMEM, once", sweep(ZVM, setting_, Call::alloc, ENOMEM, false));
}

TEST_F(ZvmSweep, EveryAllocationFailingForGood) {
    SKIP_WITHOUT_INTERPOSED_ALLOCATIONS();
    Figures figures = sweep(ZVM, setting_, Call::alloc, ENOMEM, true);
    figures.sources.clear();
    print("allocation ENOMEM, for good", figures);
}

// The same system calls but the mount table's, which the call never reads.
TEST_F(ZvmSweep, EverySystemCallFailing) {
    std::vector<SystemCall> rows;
    for (const SystemCall &row : SYSTEM_CALLS) {
        // The mount table's opens, its poll, and its status, the only
        // status call where stamps come from the update file's contents.
        const bool mount_table = row.call == Call::table_open || row.call == Call::poll ||
                                 (row.call == Call::stat && row.stamps == Stamps::content);
        if (!mount_table) {
            rows.push_back(row);
        }
    }
    sweep_system_calls(ZVM, setting_, rows);
}

} // namespace
