// SPDX-License-Identifier: MIT
// The mount point lookup.
#include <string>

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

class MountLookup : public ::testing::TestWithParam<TableCase> {};

TEST_P(MountLookup, FindsTheFirstEntryOfTheType) {
    const TableCase &c = GetParam();
    fixture::Tree tree;
    if (!c.table.empty()) {
        tree.add({fixture::file("mtab", c.table)});
    }
    EXPECT_EQ(std::string(varnok::find_mount_point(tree.path("mtab").c_str())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MountLookup,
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

} // namespace
