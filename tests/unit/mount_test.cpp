// SPDX-License-Identifier: MIT
// The mount point lookup.
#include <mntent.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hypervisor_snapshot.h"
#include "public/public.h"
#include "support/case_name.h"
#include "support/faults.h"
#include "support/fixture_tree.h"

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

} // namespace
