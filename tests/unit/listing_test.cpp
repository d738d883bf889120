// SPDX-License-Identifier: MIT
// Directory listings through getdents64 into names.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/faults.h"
#include "support/fixture_tree.h"
#include "tree/tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

// The names of the directory at path in the order readdir gives them,
// leaving out the names with a leading dot.
std::vector<std::string> readdir_order(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    EXPECT_NE(dir, nullptr);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// Lists the directory at path: the count, and the names visited.
int list(const std::string &path, std::vector<std::string> &names) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    varnok::Listing listing;
    const int count = listing.read(fd);
    close(fd);
    names.clear();
    EXPECT_TRUE(listing.each([&names](const char *name) {
        names.emplace_back(name);
        return true;
    }));
    EXPECT_EQ(count < 0 ? 0 : count, listing.count());
    return count;
}

// A directory of count files named like "n17" and, when long is set, names
// of 200 characters.
fixture::Tree directory_of(int count, bool long_names = false) {
    std::vector<fixture::Entry> entries{fixture::dir("d")};
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(i);
        entries.push_back(fixture::file(
            "d/" + (long_names ? name + std::string(200 - name.size(), 'x') : name), ""));
    }
    return fixture::Tree(entries);
}

struct ListSize {
    const char *name;
    int count;
    bool long_names;
};

class ListSizes : public ::testing::TestWithParam<ListSize> {};

// Sizes that fit the listing's own buffer, that fill it just about, and that
// move names to the heap once or many times, growing it on the way.
TEST_P(ListSizes, HoldsEveryNameInDirectoryOrder) {
    const ListSize &s = GetParam();
    const fixture::Tree tree = directory_of(s.count, s.long_names);
    std::vector<std::string> names;
    ASSERT_EQ(list(tree.path("d"), names), s.count);
    EXPECT_EQ(names, readdir_order(tree.path("d")));
}

INSTANTIATE_TEST_SUITE_P(, ListSizes,
                         ::testing::Values(ListSize{"one", 1, false},
                                           ListSize{"a_buffer_s_worth", 160, false},
                                           ListSize{"past_the_buffer", 400, false},
                                           ListSize{"many_buffers_full", 5000, false},
                                           ListSize{"long_names", 60, true}),
                         CaseName());

TEST(Listing, SkipsEveryNameWithALeadingDot) {
    const fixture::Tree tree{fixture::file("d/.hidden", ""), fixture::dir("d/.cache"),
                             fixture::file("d/cpu", "")};
    std::vector<std::string> names;
    ASSERT_EQ(list(tree.path("d"), names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"cpu"});
}

TEST(Listing, OnlyDotNamesGiveZero) {
    const fixture::Tree tree{fixture::file("d/.x", "")};
    std::vector<std::string> names;
    EXPECT_EQ(list(tree.path("d"), names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(Listing, ADescriptorThatIsNoDirectoryFails) {
    const fixture::Tree tree{fixture::file("f", "1\n")};
    const int fd = open(tree.path("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    varnok::Listing listing;
    EXPECT_EQ(listing.read(fd), -1);
    close(fd);
    varnok::Listing closed;
    EXPECT_EQ(closed.read(-1), -1);
}

TEST(Listing, TheVisitStopsWhenAskedTo) {
    const fixture::Tree tree = directory_of(3);
    const int fd = open(tree.path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    varnok::Listing listing;
    ASSERT_EQ(listing.read(fd), 3);
    close(fd);
    int visited = 0;
    EXPECT_FALSE(listing.each([&visited](const char *) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

} // namespace
