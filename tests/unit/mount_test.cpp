// SPDX-License-Identifier: MIT
// The mount point lookup.
#include <mntent.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hypervisor_snapshot.h"
#include "support/case_name.h"
#include "support/child.h"
#include "support/faults.h"
#include "support/fixture_tree.h"
#include "support/records.h"
#include "tree/mount_table.h"
#include "tree/tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

struct TableCase {
    const char *name;
    std::string table; // empty: no table at all
    std::string expected;
};

class MountTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(MountTable, FindsTheFirstEntryOfTheType) {
    const TableCase &c = GetParam();
    fixture::Tree tree;
    if (!c.table.empty()) {
        tree.add({fixture::file("mtab", c.table)});
    }
    EXPECT_EQ(std::string(varnok::find_mount_point(tree.path("mtab").c_str())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , MountTable,
    ::testing::Values(
        TableCase{"no_table", "", "/sys/hypervisor"},
        TableCase{"other_directory",
                  "proc /proc proc rw 0 0\nnone /mnt/h s390_hypfs rw,relatime 0 0\n", "/mnt/h"},
        TableCase{"first_of_two", "a /one s390_hypfs rw 0 0\nb /two s390_hypfs rw 0 0\n", "/one"},
        TableCase{"case_differs", "a /one S390_hypfs rw 0 0\n", "/sys/hypervisor"},
        TableCase{"longer_type", "a /one s390_hypfsx rw 0 0\n", "/sys/hypervisor"},
        TableCase{"shorter_type", "a /one s390_hyp rw 0 0\n", "/sys/hypervisor"},
        TableCase{"only_type_decides", "s390_hypfs /dev s390 s390_hypfs 0 0\n", "/sys/hypervisor"},
        TableCase{"escaped_space", "a /with\\040space s390_hypfs rw 0 0\n", "/with space"},
        TableCase{"no_match", "proc /proc proc rw 0 0\n", "/sys/hypervisor"},
        // A directory longer than the buffer is never cut: a cut text
        // would name another directory.
        TableCase{"too_long", "a /" + std::string(4096, 'd') + " s390_hypfs rw 0 0\n",
                  "/sys/hypervisor"},
        TableCase{"longest_that_fits", "a /" + std::string(4095, 'd') + " s390_hypfs rw 0 0\n",
                  "/" + std::string(4095, 'd')}),
    CaseName());

TEST(MountLookup, ReturnsOneBufferThatALaterMissRewrites) {
    fixture::Tree tree{fixture::file("mtab", "a /mnt/h s390_hypfs rw 0 0\n")};
    faults::Scope scope;
    faults::set_mount_table(tree.path("mtab"));
    const char *first = get_hypervisor_rootpath();
    EXPECT_STREQ(first, "/mnt/h");
    faults::set_mount_table(tree.path("missing"));
    const char *second = get_hypervisor_rootpath();
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "/sys/hypervisor");
}

// The lookup as the C library's own mount table reader gives it: the
// directory of the first entry of the type, else the default.
std::string lookup_by_getmntent(const std::string &table) {
    std::string found = "/sys/hypervisor";
    FILE *mounts = setmntent(table.c_str(), "r");
    if (mounts == nullptr) {
        return found;
    }
    mntent entry{};
    char line[varnok::MOUNT_LINE_SIZE];
    while (getmntent_r(mounts, &entry, line, sizeof line) != nullptr) {
        if (strcmp(entry.mnt_type, "s390_hypfs") == 0) {
            if (strlen(entry.mnt_dir) < varnok::MOUNT_POINT_SIZE) {
                found = entry.mnt_dir;
            }
            break;
        }
    }
    endmntent(mounts);
    return found;
}

// Tables made of the pieces that the reader's rules turn on: blanks, tabs,
// comment marks, escapes whole and cut short, empty fields, lines without
// their end and lines longer than the line buffer.
std::string generated_table(unsigned seed) {
    static const char *const pieces[] = {" ",
                                         "\t",
                                         "\n",
                                         "#",
                                         "\\",
                                         "\\040",
                                         "\\011",
                                         "\\012",
                                         "\\134",
                                         "\\\\",
                                         "\\04",
                                         "\\1",
                                         "/mnt/h",
                                         "none",
                                         "s390_hypfs",
                                         "s390",
                                         "rw",
                                         "0 0",
                                         "s390_hypfs\\040",
                                         "a\\040b"};
    std::string table;
    unsigned state = seed * 2654435761U + 1;
    const auto next = [&state] {
        state = state * 1103515245U + 12345U;
        return state >> 16;
    };
    const unsigned count = next() % 40;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned choice = next() % 24;
        if (choice < 20) {
            table += pieces[choice];
        } else if (choice == 20) {
            table += "none /mnt/" + std::to_string(next() % 10) + " s390_hypfs rw 0 0\n";
        } else if (choice == 21) {
            table += std::string(8190 + next() % 5, 'x');
        } else {
            table += " ";
        }
    }
    return table;
}

// The lookup splits only the fields it needs and leaves the numbers alone,
// but it takes every line exactly as the C library's reader does.
TEST(MountLookup, ReadsTheTableAsTheCLibrarysReaderDoes) {
    std::vector<std::string> tables = {
        "  \t none /a s390_hypfs rw 0 0\n",
        "# none /a s390_hypfs rw 0 0\nnone /b s390_hypfs rw 0 0\n",
        "\n\n \t\nnone /c s390_hypfs\n",
        "none /d\\040e\\011f\\012g\\134h\\\\i\\07j s390_hypfs rw 0 0\n",
        "none\t\t/e \t s390_hypfs \t\n",
        "none /f s390_hypfs",
        "none /g s390_hyp\\146s rw 0 0\n",
        "none /h s390\\040hypfs rw 0 0\nnone /i s390_hypfs\\040 rw\n",
        "none /" + std::string(8185, 'j') + " s390_hypfs rw 0 0\nnone /k s390_hypfs rw 0 0\n",
        std::string(8192, 'x') + " none /l s390_hypfs\nnone /m s390_hypfs\n",
        "none\n/n s390_hypfs\n",
        "none /o\n",
        "none  s390_hypfs /p\n",
    };
    for (unsigned seed = 0; seed < 3000; ++seed) {
        tables.push_back(generated_table(seed));
    }
    fixture::Tree tree;
    int matched = 0;
    for (const std::string &table : tables) {
        fixture::write_file(tree.path("mtab"), table);
        const std::string expected = lookup_by_getmntent(tree.path("mtab"));
        matched += expected != "/sys/hypervisor" ? 1 : 0;
        ASSERT_EQ(std::string(varnok::find_mount_point(tree.path("mtab").c_str())), expected)
            << "table: " << table;
    }
    EXPECT_GT(matched, 300); // the generated tables reach the type often enough
}

// The lookup of one call holds the table and reads it again only where it
// changed; each level's value is still what a fresh read gives when the
// level is gathered. The tree: a root with three systems; a change made as
// the walk opens a system's directory comes just before that system's
// lookup.
class HeldTable : public ::testing::Test {
  protected:
    HeldTable()
        : tree_({fixture::dir("cpus"), fixture::dir("systems/A/cpus"),
                 fixture::dir("systems/B/cpus"), fixture::dir("systems/C/cpus")}) {}

    // A table line that names path as the hypervisor filesystem's mount.
    static std::string entry(const std::string &path) {
        return "none " + path + " s390_hypfs rw 0 0\n";
    }

    // Gathers the tree, running change[i] as the walk opens its i-th system
    // (a missing or empty one changes nothing); the level values of the root
    // and of the systems in the walk's order, with the mount table's opens.
    std::string gather(const std::vector<std::function<void()>> &change) {
        size_t opened = 0;
        const std::string systems = tree_.path("systems/");
        faults::set_path_hook([&](faults::Call call, const char *path) {
            if (call == faults::Call::open && strncmp(path, systems.c_str(), systems.size()) == 0 &&
                strchr(path + systems.size(), '/') == nullptr) {
                if (opened < change.size() && change[opened]) {
                    change[opened]();
                }
                ++opened;
            }
        });
        const records::Tree root = faults::unseen_root();
        const long opens = faults::calls(faults::Call::table_open);
        EXPECT_EQ(varnok::gather_level(tree_.root().c_str(), root.get()), 0);
        faults::set_path_hook(nullptr);
        std::string levels = std::to_string(root->level);
        for (int i = 0; i < root->system_count; ++i) {
            levels += std::to_string(root->systems[i].level);
        }
        return levels + " opens " + std::to_string(faults::calls(faults::Call::table_open) - opens);
    }

    // The path of the walk's i-th system.
    [[nodiscard]] std::string system(int i) const {
        const records::Tree root = faults::unseen_root();
        EXPECT_EQ(varnok::gather_level(tree_.root().c_str(), root.get()), 0);
        return tree_.path(std::string("systems/") + root->systems[i].name);
    }

    fixture::Tree tree_;
    fixture::Tree table_;
};

TEST_F(HeldTable, ReadsAPlainTableAgainWhereItChanged) {
    const faults::Scope scope;
    const std::string table = table_.path("mtab");
    const std::string root_entry = entry(tree_.root());
    const std::string second_entry = entry(system(1));
    fixture::write_file(table, root_entry);
    faults::set_mount_table(table);
    const auto write = [&](const std::string &text) {
        return [&, text] { fixture::write_file(table, text); };
    };
    const auto replace = [&](const std::string &text) {
        return [&, text] {
            fixture::write_file(table + ".new", text);
            ASSERT_EQ(rename((table + ".new").c_str(), table.c_str()), 0);
        };
    };
    EXPECT_EQ(gather({}), "1222 opens 1");
    EXPECT_EQ(gather({{}, write(second_entry), write(root_entry)}), "1212 opens 3");
    EXPECT_EQ(gather({{}, replace(second_entry), replace(root_entry)}), "1212 opens 3");
    // A rewrite of the same length: only the status's times tell it.
    fixture::write_file(table, entry(tree_.path("systems/Q")));
    EXPECT_EQ(gather({{}, write(second_entry)}), "2212 opens 2");
    fixture::write_file(table, root_entry);
    EXPECT_EQ(gather({[&] { ASSERT_EQ(unlink(table.c_str()), 0); }}), "1222 opens 4");
    EXPECT_STREQ(varnok::mount_point_buffer, "/sys/hypervisor");
}

// The kernel's table, in a private mount namespace: a mount in the namespace
// makes the next lookup read it again (the kernel's table is checked by poll
// and the status of the link to it alone), a fixture table bound over it is
// read at the next level, and so is the kernel's once that is unmounted.
TEST_F(HeldTable, ReadsTheKernelsTableAgainAfterAMount) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string table = table_.path("mtab");
    fixture::write_file(table, entry(system(1)));
    table_.add({fixture::dir("scratch")});
    const std::string scratch = table_.path("scratch");
    const int status = child::run([&] {
        const faults::Scope scope;
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr), 0);
        EXPECT_EQ(gather({}), "2222 opens 1");
        const auto mount_tmpfs = [&] {
            ASSERT_EQ(mount("none", scratch.c_str(), "tmpfs", 0, nullptr), 0);
        };
        const auto bind_table = [&] {
            ASSERT_EQ(mount(table.c_str(), "/proc/self/mounts", "none", MS_BIND, nullptr), 0);
        };
        const auto unbind_table = [&] { ASSERT_EQ(umount2("/proc/self/mounts", MNT_DETACH), 0); };
        EXPECT_EQ(gather({mount_tmpfs, bind_table, unbind_table}), "2212 opens 4");
        // A failed status of the link, or of the filesystem that tells the
        // kernel's table from a plain file, costs a read and changes no
        // level.
        faults::fail(faults::Call::lstat, 1, EIO);
        EXPECT_EQ(gather({}), "2222 opens 2");
        faults::fail(faults::Call::fstatfs, 1, EIO);
        EXPECT_EQ(gather({{}, bind_table, unbind_table}), "2212 opens 3");
    });
    EXPECT_EQ(status, 0);
}

} // namespace
