// SPDX-License-Identifier: MIT
// The recording format's writer and reader: every value comes back exactly,
// plain and compressed; a file cut off anywhere in its last line is read up
// to the line before, saying what was dropped; lines not of the format, or
// of a newer version of it, are refused with their line number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compressed_file.h"
#include "recording_reader.h"
#include "recording_support.h"
#include "recording_writer.h"

namespace {

using namespace recording_test;

// Plain, gzip and zstd files alike, the entries read in any order.
void check_every_value_kept(const char *suffix) {
    SCOPED_TRACE(suffix);
    const ScratchDir scratch;
    const std::string path = scratch.file(std::string("r.jsonl") + suffix);
    write_recording(path, 3, true);
    // Appending goes on with a part of its own.
    write_recording(path, 1, false);
    std::string error;
    const std::optional<Recording> recording = read_recording(path, &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_FALSE(recording->dropped) << *recording->dropped;
    ASSERT_EQ(recording->headers.size(), 2U);
    EXPECT_EQ(recording->headers[0].tool, "recording_test");
    EXPECT_EQ(recording->headers[0].version, RECORDING_VERSION);
    // Trees and guests in turn, a failure, then the appended part.
    const std::vector<long> times = {1000, 1000, 1001, 1001, 1002, 1002, 2000, 1000, 2000};
    ASSERT_EQ(recording->entries.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(recording->entries[i].time, times[i]) << "entry " << i;
        EXPECT_EQ(recording->entries[i].failed, i == 6 || i == 8) << "entry " << i;
    }
    const std::optional<View> tree = recording->snapshot(2);
    ASSERT_TRUE(tree) << recording->read_error();
    EXPECT_EQ(differences(*tree, view_of(*edge_tree(1001))), std::vector<std::string>{});
    const std::optional<View> guests = recording->snapshot(3);
    ASSERT_TRUE(guests) << recording->read_error();
    EXPECT_EQ(differences(*guests, view_of(*edge_guests(1001))), std::vector<std::string>{});
    EXPECT_EQ(recording->failure(6).cause, "the filesystem is busy");
    EXPECT_FALSE(recording->snapshot(6));
    // Then back and forth, over the seam of the two parts (a compressed
    // file is read anew from its start where an entry lies behind the one
    // read last): even entries up to 4 are trees, odd ones guests, 7 the
    // appended tree.
    for (const size_t index : {7U, 2U, 2U, 0U, 5U, 3U, 6U, 4U, 8U, 1U}) {
        SCOPED_TRACE("entry " + std::to_string(index));
        if (index == 6 || index == 8) {
            EXPECT_EQ(recording->failure(index).cause, "the filesystem is busy");
            continue;
        }
        const long stamp = index == 7 ? 1000 : 1000 + static_cast<long>(index / 2);
        const std::optional<View> snapshot = recording->snapshot(index);
        ASSERT_TRUE(snapshot) << recording->read_error();
        const View expected = index % 2 == 0 || index == 7 ? view_of(*edge_tree(stamp))
                                                           : view_of(*edge_guests(stamp));
        EXPECT_EQ(differences(*snapshot, expected), std::vector<std::string>{});
    }
}

TEST(RecordingFiles, KeepEveryValueExactly) {
    for (const char *suffix : {"", ".gz", ".zst"}) {
        check_every_value_kept(suffix);
    }
}

// The reader holds where each entry starts, not its text: a snapshot is read
// from the file when asked for, and one that the file lost since is said so.
TEST(RecordingFiles, SnapshotsReadWhenAskedFor) {
    const ScratchDir scratch;
    for (const char *suffix : {"", ".gz", ".zst"}) {
        SCOPED_TRACE(suffix);
        const std::string path = scratch.file(std::string("r.jsonl") + suffix);
        const std::string shorter = scratch.file(std::string("shorter.jsonl") + suffix);
        write_recording(shorter, 1, false);
        write_recording(path, 3, false);
        std::string error;
        const std::optional<Recording> recording = read_recording(path, &error);
        ASSERT_TRUE(recording) << error;
        ASSERT_EQ(recording->entries.size(), 4U);
        // Now the file holds one snapshot and the failure.
        write_file(path, read_file(shorter));
        const std::optional<View> first = recording->snapshot(0);
        ASSERT_TRUE(first) << recording->read_error();
        EXPECT_EQ(first->stamp, 1000);
        EXPECT_FALSE(recording->snapshot(1));
        EXPECT_EQ(recording->read_error(), path + ":3: the line changed since it was read");
        EXPECT_FALSE(recording->snapshot(2));
        EXPECT_EQ(recording->read_error(), path + ":4: the file is shorter than when it was read");
    }
}

TEST(RecordingCut, AtEveryOffsetOfTheLastLine) {
    const ScratchDir scratch;
    const std::string whole = scratch.file("whole.jsonl");
    write_recording(whole, 2, true);
    const std::string bytes = read_file(whole);
    // The last line is the failure, after two trees and their guests.
    const size_t last_start = bytes.rfind('\n', bytes.size() - 2) + 1;
    const std::string cut = scratch.file("cut.jsonl");
    for (size_t length = last_start; length < bytes.size(); ++length) {
        write_file(cut, bytes.substr(0, length));
        std::string error;
        const std::optional<Recording> recording = read_recording(cut, &error);
        ASSERT_TRUE(recording) << "cut at " << length << ": " << error;
        ASSERT_EQ(recording->entries.size(), 4U) << "cut at " << length;
        if (length == last_start) {
            EXPECT_FALSE(recording->dropped) << "cut at " << length;
            continue;
        }
        ASSERT_TRUE(recording->dropped) << "cut at " << length;
        EXPECT_EQ(*recording->dropped, cut + ": the last line is cut off after line 5 (" +
                                           std::to_string(length - last_start) +
                                           " bytes without a line end): dropped");
    }
}

// A compressed file holds each line in a member or frame of its own: cut at
// any byte, it gives every line whose member or frame ended before the cut,
// and says where the cut fell inside one.
TEST(RecordingCut, AtEveryByteOfACompressedFile) {
    const ScratchDir scratch;
    for (const char *suffix : {".gz", ".zst"}) {
        SCOPED_TRACE(suffix);
        const std::string whole = scratch.file(std::string("whole.jsonl") + suffix);
        const std::vector<size_t> ends = write_line_by_line(whole, 3);
        const std::string bytes = read_file(whole);
        const std::string cut = scratch.file(std::string("cut.jsonl") + suffix);
        for (size_t length = ends.front(); length < bytes.size(); ++length) {
            write_file(cut, bytes.substr(0, length));
            std::string error;
            const std::optional<Recording> recording = read_recording(cut, &error);
            ASSERT_TRUE(recording) << "cut at " << length << ": " << error;
            const auto whole_lines = static_cast<size_t>(
                std::upper_bound(ends.begin(), ends.end(), length) - ends.begin());
            // A gzip member gives its line once its data is decoded: with
            // its last bits and the 8 bytes of its trailer cut off, it may.
            const bool near_end = suffix == std::string(".gz") && ends[whole_lines] - length <= 12;
            const size_t read = recording->entries.size();
            EXPECT_TRUE(read == whole_lines - 1 || (near_end && read == whole_lines))
                << "cut at " << length << ": " << read << " entries";
            EXPECT_EQ(recording->dropped.has_value(), ends[whole_lines - 1] != length)
                << "cut at " << length;
            EXPECT_EQ(recording->damage, std::vector<std::string>{}) << "cut at " << length;
        }
    }
}

struct BadLine {
    const char *name;
    std::string text;
    std::string error;
};

TEST(RecordingRefused, LinesNotOfTheFormat) {
    const std::string header =
        R"({"format":"varnok-recording","version":1,"host":"h","tool":"t","tool_version":"1"})";
    const std::string cpu = R"({"name":"0","type":"CP","mgmtime":1,"cputime":2,"onlinetime":3})";
    const auto snapshot = [](const std::string &cpus) {
        return R"({"stamp":5,"hypervisor":"LPAR Hypervisor","level":"hypervisor","cpus":[)" + cpus +
               R"(],"systems":[]})";
    };
    // Systems nested depth deep below the hypervisor.
    const auto nested = [](int depth) {
        std::string systems = "[]";
        for (int i = 0; i < depth; ++i) {
            systems = R"([{"name":"S","cpus":[],"systems":)" + systems + "}]";
        }
        return R"({"stamp":5,"hypervisor":"x","level":"system","cpus":[],"systems":)" + systems +
               "}";
    };
    const auto guests = [](const std::string &guest) {
        return R"({"zvm":{"type":"z/VM Hypervisor","stamp":5,"cpu_count":1,"guests":[)" + guest +
               "]}}";
    };
    const std::vector<BadLine> cases = {
        {"newer version",
         R"({"format":"varnok-recording","version":2,"host":"h","tool":"t","tool_version":"9"})",
         ":2: format version 2 is newer than this program reads (up to 1)"},
        {"other format", R"({"format":"other","version":1})",
         ":2: no recording: \"format\" is not \"varnok-recording\""},
        {"stamp before 1970",
         R"({"stamp":-1,"hypervisor":"x","level":"system","cpus":[],)"
         R"("systems":[]})",
         ":2: \"stamp\" is no time in seconds from 0 to 253402300799"},
        {"stamp after 9999",
         R"({"stamp":253402300800,"hypervisor":"x","level":"system",)"
         R"("cpus":[],"systems":[]})",
         ":2: \"stamp\" is no time in seconds from 0 to 253402300799"},
        {"failure time past milliseconds", R"({"failed":"x","time":10000000000000000})",
         ":2: \"time\" is no time in seconds from 0 to 253402300799"},
        {"guests' stamp at the end of time",
         R"({"zvm":{"type":"z/VM","stamp":9223372036854775807,"cpu_count":1,"guests":[]}})",
         ":2: \"stamp\" is no time in seconds from 0 to 253402300799"},
        {"negative counter",
         snapshot(R"({"name":"0","type":"CP","mgmtime":-1,"cputime":2,)"
                  R"("onlinetime":3})"),
         ":2: \"mgmtime\" is no counter"},
        {"all ones as a number",
         snapshot(R"({"name":"0","type":"CP","mgmtime":18446744073709551615,"cputime":2,)"
                  R"("onlinetime":3})"),
         ":2: \"mgmtime\" is no counter"},
        {"name too long",
         snapshot(R"({"name":")" + std::string(261, 'x') +
                  R"(","type":"CP","mgmtime":1,"cputime":2,"onlinetime":3})"),
         ":2: \"name\" is longer than a record holds"},
        {"broken escape",
         snapshot(R"({"name":"\\x4","type":"CP","mgmtime":1,"cputime":2,)"
                  R"("onlinetime":3})"),
         ":2: \"name\" is no text"},
        {"no level", R"({"stamp":5,"hypervisor":"x","cpus":[],"systems":[]})", ":2: no \"level\""},
        {"a system's name too long, and a fault within it",
         R"({"stamp":5,"hypervisor":"x","level":"system","cpus":[],"systems":[{"name":")" +
             std::string(261, 'x') + R"(","cpus":[{"name":"0"}],"systems":[]}]})",
         ":2: no \"type\""},
        {"systems nested too deep", nested(65), ":2: systems nested too deep"},
        {"a guest without incomplete", guests(R"({"name":"G"})"), ":2: no \"incomplete\""},
        {"a guest's incomplete a number", guests(R"({"name":"G","incomplete":0})"),
         ":2: a guest is no object with \"incomplete\" true or false"},
        {"a guest's count past 32 bits",
         guests(R"({"name":"G","incomplete":true,"cpu_count":2147483648})"),
         ":2: \"cpu_count\" is no count"},
    };
    const ScratchDir scratch;
    const std::string path = scratch.file("bad.jsonl");
    for (const BadLine &bad : cases) {
        write_file(path, header + "\n" + bad.text + "\n" + snapshot(cpu) + "\n");
        std::string error;
        EXPECT_FALSE(read_recording(path, &error)) << bad.name;
        EXPECT_EQ(error, path + bad.error) << bad.name;
        // The index checks a line as it is read whole into its view.
        std::string whole;
        EXPECT_FALSE(parse_line(bad.text, &whole, SnapshotRead::view)) << bad.name;
        EXPECT_EQ(path + ":2: " + whole, error) << bad.name;
    }
    // Nested as deep as a line may, it is read.
    std::string error;
    const std::optional<RecordedLine> deepest = parse_line(nested(64), &error);
    ASSERT_TRUE(deepest && deepest->snapshot) << error;
    EXPECT_EQ(deepest->snapshot->nodes.back().depth, 64);
    write_file(path, snapshot(cpu) + "\n");
    EXPECT_FALSE(read_recording(path, &error));
    EXPECT_EQ(error, path + ":1: no recording: the first line is no header");
    EXPECT_FALSE(read_recording(scratch.file("missing.jsonl"), &error));
    EXPECT_EQ(error,
              scratch.file("missing.jsonl") + ": cannot open the file: No such file or directory");
}

} // namespace
