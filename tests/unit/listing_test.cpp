// SPDX-License-Identifier: MIT
// Directory listings into name lists.
#include <errno.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/faults.h"
#include "support/fixture_tree.h"
#include "tree/tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

std::vector<std::string> take(char **list, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(list[i], nullptr);
        names.emplace_back(list[i]);
    }
    EXPECT_EQ(list[count], nullptr);
    varnok::free_names(list);
    return names;
}

class ListSizes : public ::testing::TestWithParam<int> {};

// Sizes around each growth step of ten slots.
TEST_P(ListSizes, HoldsEveryNameAndEndsInNull) {
    const int size = GetParam();
    std::vector<fixture::Entry> entries{fixture::dir("d")};
    std::set<std::string> expected;
    for (int i = 0; i < size; ++i) {
        entries.push_back(fixture::file("d/n" + std::to_string(i), ""));
        expected.insert("n" + std::to_string(i));
    }
    fixture::Tree tree(entries);
    char **list = nullptr;
    const int count = varnok::list_names(tree.path("d").c_str(), &list);
    ASSERT_EQ(count, size);
    ASSERT_NE(list, nullptr);
    const auto names = take(list, count);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Growth, ListSizes, ::testing::Values(1, 9, 10, 11, 19, 20, 21));

TEST(ListNames, SkipsEveryNameWithALeadingDot) {
    fixture::Tree tree{fixture::file("d/.hidden", ""), fixture::dir("d/.cache"),
                       fixture::file("d/cpu", "")};
    char **list = nullptr;
    ASSERT_EQ(varnok::list_names(tree.path("d").c_str(), &list), 1);
    EXPECT_EQ(take(list, 1), std::vector<std::string>{"cpu"});
}

TEST(ListNames, OnlyDotNamesGiveZeroAndANullList) {
    fixture::Tree tree{fixture::file("d/.x", "")};
    char **list = reinterpret_cast<char **>(&tree); // anything but null
    EXPECT_EQ(varnok::list_names(tree.path("d").c_str(), &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST(ListNames, AMissingDirectoryFails) {
    char **list = nullptr;
    EXPECT_EQ(varnok::list_names("/nonexistent/varnok", &list), -1);
    EXPECT_EQ(list, nullptr);
}

struct ListFault {
    const char *name;
    faults::Call call;
    long nth;
    int error;
};

class ListNamesFault : public ::testing::TestWithParam<ListFault> {};

// A listing broken off by a read error or a lack of memory fails whole,
// with everything released; it never passes for a shorter directory.
TEST_P(ListNamesFault, FailsWithNothingLeftBehind) {
    const ListFault &f = GetParam();
    std::vector<fixture::Entry> entries;
    for (int i = 0; i < 15; ++i) {
        entries.push_back(fixture::file("d/n" + std::to_string(i), ""));
    }
    fixture::Tree tree(entries);
    faults::Scope scope;
    faults::fail(f.call, f.nth, f.error);
    char **list = nullptr;
    EXPECT_EQ(varnok::list_names(tree.path("d").c_str(), &list), -1);
    EXPECT_EQ(list, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListNamesFault,
    ::testing::Values(ListFault{"readdir_first", faults::Call::readdir, 1, EIO},
                      ListFault{"readdir_midway", faults::Call::readdir, 8, EIO},
                      ListFault{"opendir", faults::Call::opendir, 1, EMFILE},
                      ListFault{"first_growth", faults::Call::realloc, 1, ENOMEM},
                      ListFault{"second_growth", faults::Call::realloc, 2, ENOMEM},
                      ListFault{"first_copy", faults::Call::strdup, 1, ENOMEM},
                      ListFault{"later_copy", faults::Call::strdup, 12, ENOMEM}),
    CaseName());

TEST(FreeNames, IgnoresNull) {
    varnok::free_names(nullptr);
}

} // namespace
