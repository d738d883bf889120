// SPDX-License-Identifier: MIT
// Snapshots of hostile trees: links that loop or lead nowhere, special files
// and directories where values should be, huge files and directories, the
// longest names, deep nesting, and a tree rebuilt while it is walked. Every
// case runs in a child process under a watchdog and ends with null or a tree
// that the checker accepts, with no block and no descriptor left behind.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <new>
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

#if defined(__SANITIZE_ADDRESS__)
#define VARNOK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOK_LEAK_CHECK 1
#endif
#endif
#ifdef VARNOK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

VARNOK_PRINT_CASES_BY_NAME

using fixture::dir;
using fixture::Entry;
using fixture::file;
using fixture::link;

using fixture::STAMP;
// Seconds a case may take before it counts as hung.
constexpr unsigned WATCHDOG_SECONDS = 60;
constexpr size_t PATH_LIMIT = 4095;

// The root's update file, type, one CPU and one partition with a CPU: what
// every case starts from.
std::vector<Entry> base() {
    return fixture::hypervisor(STAMP) + fixture::cpu("cpus/0", "CP\n", "11\n", "", "") +
           fixture::cpu("systems/LP1/cpus/0", "IFL\n", "1\n", "2\n", "3\n");
}

int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent *entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

records::Tree take(const std::string &root) {
    return records::Tree(get_hypervisor_info(root.c_str()));
}

enum class Expect {
    tree,  // a tree that the checker accepts
    null,  // no tree
    either // null, or a tree that the checker accepts
};

struct Hostile {
    const char *name;
    std::function<void(fixture::Tree &)> build; // run on a tree holding base()
    Expect expect = Expect::tree;
    // Further checks of the tree, when there is one.
    std::function<void(const system_record &)> check = nullptr;
    // Replaces the single snapshot of the tree, for the trees that change.
    std::function<void(fixture::Tree &)> run = nullptr;
};

void expect_valid(const system_record &root, const std::string &directory) {
    const std::string problems = check::report(root, check::model(directory));
    EXPECT_TRUE(problems.empty()) << problems;
}

void take_and_check(fixture::Tree &tree, const Hostile &h) {
    const records::Tree root = take(tree.root());
    switch (h.expect) {
    case Expect::tree:
        ASSERT_NE(root, nullptr);
        break;
    case Expect::null:
        EXPECT_EQ(root, nullptr);
        return;
    case Expect::either:
        if (root == nullptr) {
            return;
        }
        break;
    }
    expect_valid(*root, tree.root());
    if (h.check) {
        h.check(*root);
    }
}

// --- Builders -------------------------------------------------------------

void make_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    close(fd);
}

void make_fifo(const std::string &path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

void make_dir(const std::string &path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// Removes a file or a whole directory below the tree.
void remove_entry(const std::string &path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        DIR *dir = opendir(path.c_str());
        if (dir != nullptr) {
            std::vector<std::string> names;
            while (const dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
            for (const std::string &name : names) {
                remove_entry(path + "/" + name);
            }
        }
        (void)rmdir(path.c_str());
    } else {
        (void)unlink(path.c_str());
    }
}

std::string digits(size_t count) {
    std::string text(count, '7');
    text[0] = '1';
    return text;
}

std::string binary_bytes() {
    std::string bytes;
    for (int i = 255; i >= 0; --i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

// Real levels nested as systems/x/systems/x/... as deep as the path limit
// lets the walk go, each with an empty cpus directory. Returns the depth.
int nest_to_the_limit(fixture::Tree &tree) {
    std::string level = tree.root() + "/systems/LP1";
    int depth = 1;
    for (;;) {
        const std::string next = level + "/systems/x";
        if (next.size() + std::string("/cpus").size() > PATH_LIMIT) {
            break;
        }
        make_dir(level + "/systems");
        make_dir(next);
        make_dir(next + "/cpus");
        level = next;
        ++depth;
    }
    return depth;
}

// The number of levels on the longest way down from level.
int depth_of(const system_record &level) {
    int deepest = 0;
    for (int i = 0; i < level.system_count; ++i) {
        deepest = std::max(deepest, 1 + depth_of(level.systems[i]));
    }
    return deepest;
}

// The stack that a snapshot may use at any depth of the tree. A sanitized
// build pads every frame and keeps frames of its own beside the stack.
#ifdef VARNOK_LEAK_CHECK
constexpr size_t SNAPSHOT_STACK = size_t{16} * 64 * 1024;
#else
constexpr size_t SNAPSHOT_STACK = size_t{64} * 1024;
#endif

// Takes a snapshot in a thread whose stack has the given size: a walk that
// needs more overruns the stack's guard page and dies.
records::Tree take_in_thread(const std::string &root, size_t stack_size) {
    struct Call {
        const char *root;
        system_record *snapshot;
    } call{root.c_str(), nullptr};
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_attr_init(&attributes), 0);
    EXPECT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void *argument) -> void * {
            auto *c = static_cast<Call *>(argument);
            c->snapshot = get_hypervisor_info(c->root);
            return nullptr;
        },
        &call);
    EXPECT_EQ(started, 0);
    if (started == 0) {
        EXPECT_EQ(pthread_join(thread, nullptr), 0);
    }
    (void)pthread_attr_destroy(&attributes);
    return records::Tree(call.snapshot);
}

// The deepest tree that paths allow, taken once as it is and once under a
// limit; the limited snapshot must reach the same depth.
void take_deepest_limited(fixture::Tree &tree,
                          const std::function<records::Tree(const std::string &)> &limited) {
    const records::Tree plain = take(tree.root());
    ASSERT_NE(plain, nullptr);
    const system_record *lp1 = records::find_system(*plain, "LP1");
    ASSERT_NE(lp1, nullptr);
    EXPECT_GE(depth_of(*lp1), 390);
    const records::Tree root = limited(tree.root());
    ASSERT_NE(root, nullptr);
    expect_valid(*root, tree.root());
    const system_record *limited_lp1 = records::find_system(*root, "LP1");
    ASSERT_NE(limited_lp1, nullptr);
    EXPECT_EQ(depth_of(*limited_lp1), depth_of(*lp1));
}

// --- The tree rebuilt under the walk --------------------------------------

// One generation of a changing tree: the CPUs and systems differ from one
// generation to the next, and so do the values; the hypervisor type stays.
std::vector<Entry> generation(int g) {
    const std::string n = std::to_string(g);
    return std::vector<Entry>{file("hyp/type", "LPAR Hypervisor\n"), dir("cpus"), dir("systems")} +
           fixture::cpu("cpus/0", "CP\n", n + "1\n", "", "") +
           fixture::cpu("cpus/" + std::to_string(1 + g % 2), "IFL\n", n + "2\n", "", "") +
           fixture::cpu("systems/LP1/cpus/0", "IFL\n", n + "3\n", n + "4\n", n + "5\n") +
           fixture::cpu("systems/LP" + std::to_string(2 + g % 2) + "/cpus/0", "CP\n", n + "6\n",
                        n + "7\n", n + "8\n");
}

// What the filesystem does on a refresh: it removes every entry except
// update, builds the tree again, then stamps update.
void refresh(fixture::Tree &tree, int g, long stamp) {
    DIR *dir = opendir(tree.root().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "update") {
            names.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string &name : names) {
        remove_entry(tree.path(name));
    }
    tree.add(generation(g));
    fixture::write_file(tree.path("update"), std::to_string(stamp) + "\n");
}

// A refresh before every single call that the snapshot makes, one call at a
// time. Before the first stamp is read the snapshot shows the new tree;
// between the two stamps it must give null; after the second stamp it shows
// the old tree.
void refresh_before_each_call(fixture::Tree &tree) {
    const std::string update = tree.path("update");
    refresh(tree, 0, STAMP);
    const check::Level old_tree = check::model(tree.root());
    refresh(tree, 1, STAMP + 1);
    const check::Level new_tree = check::model(tree.root());

    refresh(tree, 0, STAMP);
    long calls = 0;
    // Reads are left out: the refresh comes before an open or a listing. So
    // are the mount table's opens: the table is read again whenever a mount
    // in the namespace, another process's among them, changed it, which
    // would make the count differ from call to call.
    const auto counted = [](faults::Call call, const char *path) {
        return call != faults::Call::read && !faults::is_mount_table(path);
    };
    faults::set_path_hook(
        [&](faults::Call call, const char *path) { calls += counted(call, path) ? 1 : 0; });
    ASSERT_NE(take(tree.root()), nullptr);
    const long total = calls;
    ASSERT_GT(total, 10);

    for (long k = 1; k <= total; ++k) {
        refresh(tree, 0, STAMP);
        long seen = 0;
        int update_opens = 0;
        int opens_before_refresh = -1;
        faults::set_path_hook([&](faults::Call call, const char *path) {
            if (counted(call, path) && ++seen == k) {
                opens_before_refresh = update_opens;
                refresh(tree, 1, STAMP + 1);
            }
            if (call == faults::Call::open && update == path) {
                ++update_opens;
            }
        });
        const records::Tree root = take(tree.root());
        faults::set_path_hook(nullptr);
        ASSERT_GE(opens_before_refresh, 0);
        SCOPED_TRACE("refresh before call " + std::to_string(k) + " of " + std::to_string(total) +
                     ", after " + std::to_string(opens_before_refresh) + " opens of update");
        // The opens of update: the refresh request, the first stamp, the
        // second stamp.
        if (opens_before_refresh == 2) {
            EXPECT_EQ(root, nullptr);
            continue;
        }
        ASSERT_NE(root, nullptr);
        const check::Level &expected = opens_before_refresh < 2 ? new_tree : old_tree;
        const std::string problems = check::report(*root, expected);
        EXPECT_TRUE(problems.empty()) << problems;
        EXPECT_EQ(root->stamp, opens_before_refresh < 2 ? STAMP + 1 : STAMP);
    }
    printf("a refresh before each of %ld calls\n", total);
}

// A second process refreshes the tree over and over while snapshots are
// taken; the clock follows the stamp. A snapshot that overlaps a rebuild may
// meet vanished entries or a half-built tree whose stamp has not changed yet
// (the filesystem stamps the tree only after rebuilding it), so only the
// invariants are asked for here; the outcome of a refresh at each point of
// the walk is the business of the case above.
void refresh_concurrently(fixture::Tree &tree) {
    refresh(tree, 0, STAMP);
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *refreshes = new (shared) std::atomic<int>(0);
    const pid_t refresher = fork();
    ASSERT_GE(refresher, 0);
    if (refresher == 0) {
        for (int g = 1;; ++g) {
            refresh(tree, g, STAMP + g);
            refreshes->fetch_add(1);
        }
    }
    const std::string update = tree.path("update");
    faults::set_path_hook([&](faults::Call call, const char *path) {
        if (call == faults::Call::open && update == path) {
            const std::string text = fixture::read_file(update);
            faults::set_clock(static_cast<time_t>(atol(text.c_str())));
        }
    });
    int trees = 0;
    int snapshots = 0;
    for (; snapshots < 300 || refreshes->load() < 100; ++snapshots) {
        const records::Tree root = take(tree.root());
        if (root != nullptr) {
            ++trees;
            const std::vector<std::string> problems = check::invariants(*root);
            EXPECT_TRUE(problems.empty()) << problems.front();
        }
    }
    faults::set_path_hook(nullptr);
    (void)kill(refresher, SIGKILL);
    (void)waitpid(refresher, nullptr, 0);
    printf("%d snapshots, %d trees, over %d refreshes\n", snapshots, trees, refreshes->load());
    (void)munmap(shared, sizeof(std::atomic<int>));
}

// --- The table --------------------------------------------------------------

const Hostile CASES[] = {
    {"cpus_symlink_loops",
     [](fixture::Tree &t) {
         t.add({link("cpus/self", "self"), link("cpus/a", "b"), link("cpus/b", "a"),
                link("cpus/parent", "."), link("cpus/0/cputime", "cputime")});
     },
     Expect::tree,
     [](const system_record &root) {
         // No link is followed: only the real CPU, whose cputime is a link.
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_EQ(root.cpus[0].cputime, UINT64_MAX);
     }},
    {"cpus_dangling_symlinks",
     [](fixture::Tree &t) {
         t.add({link("cpus/gone", "../nowhere"), link("cpus/0/cputime", "../../nowhere"),
                link("systems/LP1/cpus/1", "/nonexistent/cpu")});
     },
     Expect::tree,
     [](const system_record &root) {
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_EQ(root.cpus[0].mgmtime, 11U);
         EXPECT_EQ(root.cpus[0].cputime, UINT64_MAX);
     }},
    {"systems_link_to_own_level",
     [](fixture::Tree &t) {
         t.add({link("systems/root", ".."), link("systems/LP1/systems/self", ".."),
                link("systems/LP1/systems/up", "../../.."), link("systems/here", "LP1/systems")});
     },
     Expect::tree,
     [](const system_record &root) {
         // No link is followed: links to levels are no systems.
         EXPECT_EQ(root.system_count, 1);
         EXPECT_EQ(root.systems[0].system_count, 0);
     }},
    {"two_root_links_a_level",
     [](fixture::Tree &t) {
         t.add({link("systems/a", ".."), link("systems/b", "..")});
     },
     Expect::tree, [](const system_record &root) { EXPECT_EQ(root.system_count, 1); }},
    {"links_sharing_every_level",
     [](fixture::Tree &t) {
         // Sixteen levels side by side, each listing the next one four
         // times through links: were links followed, 4^17 levels. None is:
         // the root's systems are its own partition alone.
         constexpr int LEVELS = 16;
         for (const char *name : {"a", "b", "c", "d"}) {
             t.add({link(std::string("systems/") + name, "../store/0")});
             for (int i = 0; i < LEVELS; ++i) {
                 const std::string level = "store/" + std::to_string(i);
                 t.add({dir(level + "/cpus"),
                        link(level + "/systems/" + name, "../../" + std::to_string(i + 1))});
             }
         }
         t.add({dir("store/" + std::to_string(LEVELS) + "/cpus")});
     },
     Expect::tree, [](const system_record &root) { EXPECT_EQ(depth_of(root), 1); }},
    {"systems_dangling_looping",
     [](fixture::Tree &t) {
         remove_entry(t.path("systems/LP1/cpus/0/type"));
         t.add({link("systems/gone", "nowhere"), link("systems/loop", "loop"),
                link("systems/file", "../update"), link("systems/LP1/cpus/0/type", "/dev/null")});
     },
     Expect::tree, [](const system_record &root) { EXPECT_EQ(root.system_count, 1); }},
    {"fifos_in_place_of_values",
     [](fixture::Tree &t) {
         remove_entry(t.path("cpus/0/type"));
         remove_entry(t.path("systems/LP1/cpus/0/cputime"));
         remove_entry(t.path("hyp/type"));
         make_fifo(t.path("cpus/0/type"));
         make_fifo(t.path("cpus/0/cputime"));
         make_fifo(t.path("systems/LP1/cpus/0/cputime"));
         make_fifo(t.path("hyp/type"));
         make_fifo(t.path("cpus/9"));
         make_fifo(t.path("systems/LP9"));
     },
     Expect::tree,
     [](const system_record &root) {
         EXPECT_STREQ(root.name, "unknown");
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_STREQ(root.cpus[0].type, "n/a");
         EXPECT_EQ(root.cpus[0].cputime, UINT64_MAX);
     }},
    {"update_is_a_fifo",
     [](fixture::Tree &t) {
         remove_entry(t.path("update"));
         make_fifo(t.path("update"));
     },
     Expect::null},
    {"sockets_in_place_of_values",
     [](fixture::Tree &t) {
         remove_entry(t.path("cpus/0/type"));
         remove_entry(t.path("cpus/0/mgmtime"));
         make_socket(t.path("cpus/0/type"));
         make_socket(t.path("cpus/0/mgmtime"));
         make_socket(t.path("cpus/7"));
         make_socket(t.path("systems/LP7"));
     },
     Expect::tree,
     [](const system_record &root) {
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_STREQ(root.cpus[0].type, "n/a");
         EXPECT_EQ(root.cpus[0].mgmtime, UINT64_MAX);
     }},
    {"update_is_a_socket",
     [](fixture::Tree &t) {
         remove_entry(t.path("update"));
         make_socket(t.path("update"));
     },
     Expect::null},
    {"dirs_in_place_of_values",
     [](fixture::Tree &t) {
         remove_entry(t.path("cpus/0/type"));
         remove_entry(t.path("cpus/0/mgmtime"));
         remove_entry(t.path("hyp/type"));
         t.add({dir("cpus/0/type"), dir("cpus/0/mgmtime"), dir("cpus/0/cputime"), dir("hyp/type")});
     },
     Expect::tree,
     [](const system_record &root) {
         EXPECT_STREQ(root.name, "unknown");
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_STREQ(root.cpus[0].type, "n/a");
         EXPECT_EQ(root.cpus[0].mgmtime, UINT64_MAX);
     }},
    {"update_is_a_directory",
     [](fixture::Tree &t) {
         remove_entry(t.path("update"));
         t.add({dir("update")});
     },
     Expect::null},
    {"cpus_systems_not_dirs",
     [](fixture::Tree &t) {
         remove_entry(t.path("systems/LP1/cpus"));
         make_fifo(t.path("systems/LP1/cpus"));
         t.add({file("systems/LP1/systems", "")});
     },
     Expect::tree,
     [](const system_record &root) {
         ASSERT_EQ(root.system_count, 1);
         EXPECT_EQ(root.systems[0].cpu_count, -1);
     }},
    {"binary_values",
     [](fixture::Tree &t) {
         const std::string bytes = binary_bytes();
         t.add({file("hyp/type", std::string("\0\0LPAR\n", 7)), file("cpus/0/type", bytes),
                file("cpus/0/mgmtime", bytes),
                file("cpus/0/cputime", "\x01"
                                       "99"),
                file("cpus/0/onlinetime", std::string(" \t\v\f\r\n-5\0", 9)),
                file("systems/LP1/cpus/0/type", "IFL\r\n"),
                file("systems/LP1/cpus/0/mgmtime", "+18446744073709551615x"),
                file("systems/LP1/cpus/0/cputime", "18446744073709551616"),
                file("systems/LP1/cpus/0/onlinetime", "-18446744073709551615")});
     },
     Expect::tree,
     [](const system_record &root) {
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_EQ(root.cpus[0].onlinetime, 0 - 5ULL);
         EXPECT_STREQ(root.systems[0].cpus[0].type, "IFL\r");
         EXPECT_EQ(root.systems[0].cpus[0].onlinetime, 1U);
     }},
    {"huge_values",
     [](fixture::Tree &t) {
         t.add({file("cpus/0/type", std::string(50 << 20, 'T')),
                file("cpus/0/mgmtime", digits(1 << 20)),
                file("cpus/0/cputime", std::string(8 << 20, ' ') + "42\n"),
                file("cpus/0/onlinetime", std::string(8 << 20, '0') + "42\n"),
                file("hyp/type", std::string(1 << 20, 'H') + "\n")});
     },
     Expect::tree,
     [](const system_record &root) {
         // A number is read for 4 KiB at most: one not ended there is
         // unreadable, after 8 MiB of blanks or of zeros as well.
         ASSERT_EQ(root.cpu_count, 1);
         EXPECT_EQ(std::string(root.cpus[0].type), std::string(259, 'T'));
         EXPECT_EQ(root.cpus[0].mgmtime, UINT64_MAX);
         EXPECT_EQ(root.cpus[0].cputime, UINT64_MAX);
         EXPECT_EQ(root.cpus[0].onlinetime, UINT64_MAX);
     }},
    {"ten_thousand_cpus",
     [](fixture::Tree &t) {
         for (int i = 0; i < 10000; ++i) {
             const std::string cpu = t.path("cpus/" + std::to_string(1000 + i));
             make_dir(cpu);
             fixture::write_file(cpu + "/mgmtime", std::to_string(i) + "\n");
         }
     },
     Expect::tree, [](const system_record &root) { EXPECT_EQ(root.cpu_count, 10001); }},
    {"ten_thousand_systems",
     [](fixture::Tree &t) {
         for (int i = 0; i < 5000; ++i) {
             const std::string system = t.path("systems/G" + std::to_string(i));
             make_dir(system);
             make_dir(system + "/cpus");
             fixture::write_file(t.path("systems/F" + std::to_string(i)), "");
         }
     },
     Expect::tree, [](const system_record &root) { EXPECT_EQ(root.system_count, 5001); }},
    {"longest_names",
     [](fixture::Tree &t) {
         const std::string name(255, 'n');
         t.add(fixture::cpu("cpus/" + name, "CP\n", "5\n", "6\n", "7\n") +
               fixture::cpu("systems/" + name + "/cpus/" + name, "IFL\n", "8\n", "", ""));
         // Systems with the longest names nested until the path limit.
         std::string level = "systems/LP1";
         while (t.path(level + "/systems/" + name).size() <= PATH_LIMIT) {
             level += "/systems/" + name;
             make_dir(t.path(level.substr(0, level.size() - name.size() - 1)));
             make_dir(t.path(level));
             if (t.path(level + "/cpus").size() <= PATH_LIMIT) {
                 make_dir(t.path(level + "/cpus"));
             }
             if (t.path(level + "/cpus/" + name).size() <= PATH_LIMIT) {
                 make_dir(t.path(level + "/cpus/" + name));
             }
         }
     },
     Expect::tree,
     [](const system_record &root) {
         ASSERT_EQ(root.cpu_count, 2);
         const cpu_record *cpu = records::find_cpu(root, std::string(255, 'n'));
         ASSERT_NE(cpu, nullptr);
         EXPECT_EQ(cpu->onlinetime, 7U);
         EXPECT_GE(depth_of(*records::find_system(root, "LP1")), 14);
     }},
    {"nesting_to_the_path_limit", [](fixture::Tree &t) { (void)nest_to_the_limit(t); },
     Expect::tree,
     [](const system_record &root) {
         const system_record *lp1 = records::find_system(root, "LP1");
         ASSERT_NE(lp1, nullptr);
         EXPECT_GE(depth_of(*lp1), 390);
     }},
    // The descriptors a walk holds do not grow with the depth.
    {"path_limit_64_descriptors", [](fixture::Tree &t) { (void)nest_to_the_limit(t); },
     Expect::tree, nullptr,
     [](fixture::Tree &t) {
         take_deepest_limited(t, [](const std::string &root) {
             const rlimit limit{64, 64};
             EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
             return take(root);
         });
     }},
    // Nor does the stack it needs.
    {"path_limit_64_kib_stack", [](fixture::Tree &t) { (void)nest_to_the_limit(t); }, Expect::tree,
     nullptr,
     [](fixture::Tree &t) {
         take_deepest_limited(
             t, [](const std::string &root) { return take_in_thread(root, SNAPSHOT_STACK); });
     }},
    {"rebuilt_before_each_call", [](fixture::Tree &) {}, Expect::either, nullptr,
     refresh_before_each_call},
    {"rebuilt_by_a_second_process", [](fixture::Tree &) {}, Expect::either, nullptr,
     refresh_concurrently},
};

class HostileTree : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileTree, GivesNullOrAValidTree) {
    const Hostile &h = GetParam();
    fixture::Tree tree(base());
    h.build(tree);
    ASSERT_FALSE(HasFailure());
    const int status = child::run([&] {
        alarm(WATCHDOG_SECONDS);
        const faults::Scope scope;
        faults::set_clock(STAMP);
        const int descriptors = open_descriptors();
        // An exception must not carry the child on into the other tests.
        try {
            if (h.run) {
                h.run(tree);
            } else {
                take_and_check(tree, h);
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        faults::reset();
        EXPECT_EQ(open_descriptors(), descriptors);
#ifdef VARNOK_LEAK_CHECK
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    });
    EXPECT_NE(status, 128 + SIGALRM) << "the case hung";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(, HostileTree, ::testing::ValuesIn(CASES), CaseName());

// The walk's checks of the levels it gathers: a failure to take a level's
// identity, or of the check that the systems directory is still linked,
// marks that level's systems unreadable rather than losing some of them.
struct MemoryFault {
    const char *name;
    faults::Call call;
    long nth;
};

class WalkMemory : public ::testing::TestWithParam<MemoryFault> {};

TEST_P(WalkMemory, AFailureMarksTheSystemsUnreadable) {
    const MemoryFault &f = GetParam();
    std::vector<Entry> entries{dir("cpus")};
    for (int i = 0; i < 140; ++i) {
        entries.push_back(dir("systems/S" + std::to_string(i) + "/cpus"));
    }
    const fixture::Tree tree(entries);
    const faults::Scope scope;
    {
        const records::Tree root = faults::unseen_root();
        ASSERT_EQ(varnok::gather_level(tree.root().c_str(), root.get()), 0);
        EXPECT_EQ(root->system_count, 140);
    }
    // The root's directory is the third fstat, after the checks of its cpus directory (empty, so it
    // is checked) and of its systems directory that they are still linked;
    // each system's identity is the next fstat but one, after the check of
    // the system's empty cpus directory.
    const records::Tree root = faults::unseen_root();
    faults::fail(f.call, f.nth, EIO);
    EXPECT_EQ(varnok::gather_level(tree.root().c_str(), root.get()), -1);
    EXPECT_EQ(root->system_count, -1);
    EXPECT_EQ(root->systems, nullptr);
}

INSTANTIATE_TEST_SUITE_P(, WalkMemory,
                         ::testing::Values(MemoryFault{"systems_link_check", faults::Call::fstat,
                                                       2},
                                           MemoryFault{"root_identity", faults::Call::fstat, 3},
                                           MemoryFault{"system_identity", faults::Call::fstat, 4},
                                           MemoryFault{"later_identity", faults::Call::fstat, 76}),
                         CaseName());

// The levels whose systems the walk goes through are held in place down to
// eight deep and on the heap below: when that cannot grow, the level that
// would be the ninth is dropped with its parent's systems, which are marked
// unreadable; the levels above stay whole.
TEST(WalkDepth, ALevelThatCannotBeHeldMarksItsParentsSystemsUnreadable) {
    std::vector<Entry> entries{dir("cpus")};
    std::string level;
    for (int depth = 0; depth < 12; ++depth) {
        level += (depth == 0 ? "" : "/") + std::string("systems/S") + std::to_string(depth);
        entries.push_back(dir(level + "/cpus"));
    }
    entries.push_back(dir(level + "/systems"));
    const fixture::Tree tree(entries);
    const faults::Scope scope;
    const records::Tree root = faults::unseen_root();
    faults::fail(faults::Call::realloc, 1, ENOMEM);
    ASSERT_EQ(varnok::gather_level(tree.root().c_str(), root.get()), 0);
    const system_record *parent = root.get();
    for (int depth = 0; depth < 7; ++depth) {
        ASSERT_EQ(parent->system_count, 1) << "depth " << depth;
        parent = &parent->systems[0];
    }
    // The eighth open level (the root, S0 to S6) lists the ninth, which
    // cannot be held.
    EXPECT_STREQ(parent->name, "S6");
    EXPECT_EQ(parent->system_count, -1);
    EXPECT_EQ(parent->systems, nullptr);
    EXPECT_EQ(parent->cpu_count, 0);
}

// The walk follows no link, but a directory mounted below itself is met
// again there: a level that is one of its own ancestors is no system, so
// that two such mounts per level do not repeat the walk down to the path
// limit. A directory mounted beside itself, met on two ways that do not
// cross, is gathered on each.
TEST(MountedLoops, ALevelMountedBelowItselfIsNoSystem) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const fixture::Tree tree{dir("cpus"),
                             dir("systems/LP1/cpus"),
                             dir("systems/LP1/systems/TOP"),
                             dir("systems/LP1/systems/SELF"),
                             dir("systems/LP2/cpus"),
                             dir("systems/LP2/systems/TWIN")};
    const int status = child::run([&] {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr), 0);
        const auto bind = [&](const std::string &from, const std::string &to) {
            ASSERT_EQ(
                mount(tree.path(from).c_str(), tree.path(to).c_str(), "none", MS_BIND, nullptr), 0)
                << from << " on " << to;
        };
        bind("systems/LP1", "systems/LP1/systems/SELF");
        bind(".", "systems/LP1/systems/TOP");
        bind("systems/LP1", "systems/LP2/systems/TWIN");
        const records::Tree root = faults::unseen_root();
        ASSERT_EQ(varnok::gather_level(tree.root().c_str(), root.get()), 0);
        const system_record *lp1 = records::find_system(*root, "LP1");
        const system_record *lp2 = records::find_system(*root, "LP2");
        ASSERT_NE(lp1, nullptr);
        ASSERT_NE(lp2, nullptr);
        EXPECT_EQ(lp1->system_count, 0);
        ASSERT_EQ(lp2->system_count, 1);
        EXPECT_STREQ(lp2->systems[0].name, "TWIN");
        // LP1 again, bound without the mounts below it: there TOP and SELF
        // are the plain directories they hide, systems without cpus.
        EXPECT_EQ(lp2->systems[0].cpu_count, 0);
        EXPECT_EQ(lp2->systems[0].system_count, 2);
    });
    EXPECT_EQ(status, 0);
}

} // namespace
