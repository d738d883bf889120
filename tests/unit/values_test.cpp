// SPDX-License-Identifier: MIT
// Path composition and the value readers.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/child.h"
#include "support/faults.h"
#include "support/fixture_tree.h"
#include "tree/tree.h"

namespace {

VARNOK_PRINT_CASES_BY_NAME

using varnok::compose_path;
using varnok::PathBuffer;

TEST(ComposePath, JoinsPiecesWithSlashesAsGiven) {
    PathBuffer buffer;
    EXPECT_TRUE(compose_path(buffer, "/r", "update"));
    EXPECT_STREQ(buffer, "/r/update");
    EXPECT_TRUE(compose_path(buffer, "/r", "hyp/type"));
    EXPECT_STREQ(buffer, "/r/hyp/type");
    EXPECT_TRUE(compose_path(buffer, "/r/", "cpus", "0"));
    EXPECT_STREQ(buffer, "/r//cpus/0");
    EXPECT_TRUE(compose_path(buffer, "/r", "cpus", "0", "type"));
    EXPECT_STREQ(buffer, "/r/cpus/0/type");
}

TEST(ComposePath, FitsUpTo4095CharactersAndCutsBeyond) {
    PathBuffer buffer;
    // "/update" adds 7 characters.
    const std::string fitting(4095 - 7, 'a');
    EXPECT_TRUE(compose_path(buffer, fitting.c_str(), "update"));
    EXPECT_EQ(std::string(buffer).size(), 4095U);

    const std::string longer = fitting + "a";
    EXPECT_FALSE(compose_path(buffer, longer.c_str(), "update"));
    EXPECT_EQ(std::string(buffer), (longer + "/update").substr(0, 4095));
}

// The composition gives what snprintf gives with the "%s/%s..." formats,
// for every arity and for pieces that end just before, at and after the
// limit, the separators included.
TEST(ComposePath, MatchesTheFormattedTextAroundTheLimit) {
    for (const size_t total : {4090U, 4093U, 4094U, 4095U, 4096U, 4097U, 5000U, 9000U}) {
        for (const size_t last : {0U, 1U, 2U, 7U}) {
            const std::string a(total - last, 'a');
            const std::string b(last, 'b');
            PathBuffer got;
            char want[varnok::PATH_BUFFER_SIZE];
            int length = snprintf(want, sizeof want, "%s/%s", a.c_str(), b.c_str());
            EXPECT_EQ(compose_path(got, a.c_str(), b.c_str()), length < 4096);
            EXPECT_STREQ(got, want) << total << " " << last;
            length = snprintf(want, sizeof want, "%s/%s/%s", a.c_str(), b.c_str(), "c");
            EXPECT_EQ(compose_path(got, a.c_str(), b.c_str(), "c"), length < 4096);
            EXPECT_STREQ(got, want) << total << " " << last;
            length = snprintf(want, sizeof want, "%s/%s/%s/%s", "d", a.c_str(), "", b.c_str());
            EXPECT_EQ(compose_path(got, "d", a.c_str(), "", b.c_str()), length < 4096);
            EXPECT_STREQ(got, want) << total << " " << last;
        }
    }
}

struct CounterCase {
    const char *name;
    const char *contents; // nullptr: no file at all
    int result;
    uint64_t value;
};

class ReadCounter : public ::testing::TestWithParam<CounterCase> {};

TEST_P(ReadCounter, FollowsTheUnsignedConversion) {
    const CounterCase &c = GetParam();
    fixture::Tree tree;
    if (c.contents != nullptr) {
        tree.add({fixture::file("value", c.contents)});
    }
    uint64_t value = 777;
    EXPECT_EQ(varnok::read_counter(tree.path("value").c_str(), &value), c.result);
    EXPECT_EQ(value, c.result == 0 ? c.value : 777U);
}

INSTANTIATE_TEST_SUITE_P(
    , ReadCounter,
    ::testing::Values(CounterCase{"plain", "42\n", 0, 42},
                      CounterCase{"leading_white_space", "  42\n", 0, 42},
                      CounterCase{"plus_sign", "+7", 0, 7},
                      CounterCase{"digits_then_letters", "42abc", 0, 42},
                      CounterCase{"no_digits", "abc\n", -1, 0},
                      CounterCase{"largest", "18446744073709551615\n", 0, UINT64_MAX},
                      // The conversion saturates past the range.
                      CounterCase{"past_largest", "18446744073709551616\n", 0, UINT64_MAX},
                      // and negates a minus sign in unsigned arithmetic.
                      CounterCase{"minus_one", "-1\n", 0, UINT64_MAX},
                      CounterCase{"empty", "", -1, 0}, CounterCase{"missing", nullptr, -1, 0}),
    CaseName());

struct LineCase {
    const char *name;
    std::string contents;
    int result;
    std::string text;
};

class FirstLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(FirstLine, KeepsSizeMinusOneWithoutNewline) {
    const LineCase &c = GetParam();
    fixture::Tree tree{fixture::file("type", c.contents)};
    char text[261];
    const int result = varnok::read_first_line(tree.path("type").c_str(), text, 260);
    ASSERT_EQ(result, c.result);
    if (result == 0) {
        EXPECT_EQ(std::string(text), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(, FirstLine,
                         ::testing::Values(LineCase{"line", "IFL\n", 0, "IFL"},
                                           LineCase{"second_line_ignored", "CP\nIFL\n", 0, "CP"},
                                           LineCase{"no_newline", "ZIIP", 0, "ZIIP"},
                                           LineCase{"carriage_return_kept", "LPAR\r\n", 0,
                                                    "LPAR\r"},
                                           LineCase{"empty_first_line", "\nIFL\n", 0, ""},
                                           LineCase{"long_line_cut", std::string(300, 'x') + "\n",
                                                    0, std::string(259, 'x')},
                                           LineCase{"empty_file", "", -1, ""}),
                         CaseName());

TEST(ReadFirstLine, MissingFileFails) {
    char text[261];
    EXPECT_EQ(varnok::read_first_line("/nonexistent/varnok/type", text, 260), -1);
}

// A FIFO whose writer is still there: the line is what it holds, and a read
// that would wait ends it, as it ended fgets on a stream that does not block.
TEST(ReadFirstLine, TakesWhatAFifoHoldsWithoutWaitingForMore) {
    fixture::Tree tree;
    const std::string path = tree.path("type");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Exactly one full read of the line buffer; the next would block.
    const std::string held(varnok::TEXT_READ_SIZE, 'x');
    ASSERT_EQ(write(writer, held.data(), held.size()), static_cast<ssize_t>(held.size()));
    char text[400];
    EXPECT_EQ(varnok::read_first_line(path.c_str(), text, sizeof text), 0);
    EXPECT_EQ(std::string(text), held);
    // Nothing held: no line.
    EXPECT_EQ(varnok::read_first_line(path.c_str(), text, sizeof text), -1);
    close(writer);
}

TEST(ReadStamp, ReadsTheNumberWhileTheFileOpens) {
    ASSERT_EQ(child::run([] {
                  fixture::Tree tree{fixture::file("update", "1700000000\n"),
                                     fixture::file("bad", "soon\n")};
                  long stamp = 5;
                  EXPECT_EQ(varnok::read_stamp(tree.path("update").c_str(), &stamp), 0);
                  EXPECT_EQ(stamp, 1700000000L);
                  // A file without a number fails and leaves the switch off.
                  EXPECT_EQ(varnok::read_stamp(tree.path("bad").c_str(), &stamp), -1);
                  EXPECT_EQ(stamp, 1700000000L);
                  EXPECT_FALSE(varnok::stamp_from_mtime);
              }),
              0);
}

TEST(ReadStamp, AFileThatCannotBeOpenedSwitchesToModificationTimesForGood) {
    ASSERT_EQ(child::run_unprivileged([] {
                  fixture::Tree tree{fixture::file("update", "1700000000\n", 0222),
                                     fixture::file("readable", "1700000000\n", 0644)};
                  const timespec times[2] = {{1234, 0}, {5678, 0}};
                  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("update").c_str(), times, 0), 0);
                  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("readable").c_str(), times, 0), 0);
                  long stamp = 0;
                  EXPECT_EQ(varnok::read_stamp(tree.path("update").c_str(), &stamp), 0);
                  EXPECT_EQ(stamp, 5678L);
                  EXPECT_TRUE(varnok::stamp_from_mtime);
                  // Even a file that opens now gives its modification time.
                  EXPECT_EQ(varnok::read_stamp(tree.path("readable").c_str(), &stamp), 0);
                  EXPECT_EQ(stamp, 5678L);
              }),
              0);
}

TEST(ReadStamp, AMissingFileFailsAndStillSwitches) {
    ASSERT_EQ(child::run([] {
                  long stamp = 9;
                  EXPECT_EQ(varnok::read_stamp("/nonexistent/varnok/update", &stamp), -1);
                  EXPECT_EQ(stamp, 9);
                  EXPECT_TRUE(varnok::stamp_from_mtime);
              }),
              0);
}

struct ShortageCase {
    std::string name;
    faults::Call call;
    int error;
    bool switches; // whether the failure turns stamps over to modification times
};

class ReadStampFailing : public ::testing::TestWithParam<ShortageCase> {};

// A stamp read whose open fails for want of descriptors or memory, or is
// interrupted, or whose read fails, fails alone: the file is still read by
// its contents later. Only a refused open turns the switch.
TEST_P(ReadStampFailing, SwitchesOnlyOnARefusedOpen) {
    const ShortageCase c = GetParam();
    ASSERT_EQ(child::run([&c] {
                  fixture::Tree tree{fixture::file("update", "1700000000\n")};
                  const timespec times[2] = {{1234, 0}, {5678, 0}};
                  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("update").c_str(), times, 0), 0);
                  faults::Scope scope;
                  faults::fail(c.call, 1, c.error);
                  long stamp = 9;
                  const int result = varnok::read_stamp(tree.path("update").c_str(), &stamp);
                  EXPECT_EQ(varnok::stamp_from_mtime, c.switches);
                  EXPECT_EQ(result, c.switches ? 0 : -1);
                  EXPECT_EQ(stamp, c.switches ? 5678L : 9L);
                  EXPECT_EQ(varnok::read_stamp(tree.path("update").c_str(), &stamp), 0);
                  EXPECT_EQ(stamp, c.switches ? 5678L : 1700000000L);
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    , ReadStampFailing,
    ::testing::Values(ShortageCase{"open_emfile", faults::Call::open, EMFILE, false},
                      ShortageCase{"open_enfile", faults::Call::open, ENFILE, false},
                      ShortageCase{"open_enomem", faults::Call::open, ENOMEM, false},
                      ShortageCase{"open_eintr", faults::Call::open, EINTR, false},
                      ShortageCase{"read_eio", faults::Call::read, EIO, false},
                      ShortageCase{"open_eacces", faults::Call::open, EACCES, true},
                      ShortageCase{"open_enoent", faults::Call::open, ENOENT, true}),
    CaseName());

TEST(ValueFiles, AreOpenedCloseOnExecWithoutBlockingAndClosedAgain) {
    fixture::Tree tree{fixture::file("value", "42\n")};
    faults::Scope scope;
    const int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    close(before);
    uint64_t value = 0;
    ASSERT_EQ(varnok::read_counter(tree.path("value").c_str(), &value), 0);
    EXPECT_NE(faults::last_open_flags() & O_CLOEXEC, 0);
    EXPECT_NE(faults::last_open_flags() & O_NONBLOCK, 0);
    // The lowest free descriptor is still free: nothing stayed open.
    const int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(after, before);
    close(after);
}

struct ReadCase {
    const char *name;
    std::string contents;
    long reads;
};

class ValueReads : public ::testing::TestWithParam<ReadCase> {};

// A value takes one read; only a number that runs to the end of the first
// read needs the next, and a first line never does.
TEST_P(ValueReads, TakeOneCallUnlessTheBufferFills) {
    const ReadCase &c = GetParam();
    fixture::Tree tree{fixture::file("value", c.contents)};
    const std::string path = tree.path("value");
    faults::Scope scope;
    uint64_t counter = 0;
    (void)varnok::read_counter(path.c_str(), &counter);
    EXPECT_EQ(faults::calls(faults::Call::read), c.reads) << "counter";
    faults::reset();
    long stamp = 0;
    (void)varnok::read_stamp(path.c_str(), &stamp);
    EXPECT_EQ(faults::calls(faults::Call::read), c.reads) << "stamp";
    faults::reset();
    char text[261];
    (void)varnok::read_first_line(path.c_str(), text, 260);
    EXPECT_EQ(faults::calls(faults::Call::read), 1) << "first line";
}

INSTANTIATE_TEST_SUITE_P(
    , ValueReads,
    ::testing::Values(ReadCase{"counter", "1700000000\n", 1}, ReadCase{"empty", "", 1},
                      ReadCase{"number_ends_in_buffer", "42\n" + std::string(300, 'x'), 1},
                      ReadCase{"blanks_fill_the_buffer", std::string(256, ' '), 2},
                      ReadCase{"digits_past_the_buffer", std::string(600, '7'), 3}),
    CaseName());

// A writer that keeps a value file growing, as fast as it is read, cannot
// hold a read: a number is read for VALUE_READ_LIMIT bytes at most and is
// unreadable when it goes on past them. Each read of the file first adds
// another 256 digits to it, for as long as a read without a bound would
// take them.
struct FeedCase {
    const char *name;
    bool fifo; // else a regular file, appended to
};

class BoundedReads : public ::testing::TestWithParam<FeedCase> {};

TEST_P(BoundedReads, StopAtTheBoundWhileAWriterFeedsTheFile) {
    const FeedCase &c = GetParam();
    fixture::Tree tree;
    const std::string path = tree.path("value");
    if (c.fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
        fixture::write_file(path, "");
    }
    // Held open for writing, so that the FIFO has a writer all along.
    const int feed = open(path.c_str(), c.fifo ? O_RDWR | O_NONBLOCK : O_WRONLY | O_APPEND);
    ASSERT_GE(feed, 0);
    const std::string digits(256, '7');
    ASSERT_EQ(write(feed, digits.data(), digits.size()), 256);
    constexpr long FEEDS = 10000;
    long fed = 0;
    faults::Scope scope;
    faults::set_path_hook([&](faults::Call call, const char *name) {
        if (call == faults::Call::read && path == name && fed < FEEDS) {
            ++fed;
            EXPECT_EQ(write(feed, digits.data(), digits.size()), 256);
        }
    });
    uint64_t counter = 0;
    EXPECT_EQ(varnok::read_counter(path.c_str(), &counter), -1);
    EXPECT_LE(faults::calls(faults::Call::read),
              static_cast<long>(varnok::VALUE_READ_LIMIT / digits.size()));
    long stamp = 0;
    EXPECT_EQ(varnok::read_stamp(path.c_str(), &stamp), -1);
    EXPECT_LT(fed, FEEDS);
    close(feed);
}

INSTANTIATE_TEST_SUITE_P(, BoundedReads,
                         ::testing::Values(FeedCase{"fifo", true}, FeedCase{"growing_file", false}),
                         CaseName());

} // namespace
