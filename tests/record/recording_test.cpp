// SPDX-License-Identifier: MIT
// The recording format's writer and reader: every value comes back exactly,
// plain and compressed; a file cut off anywhere in its last line is read up
// to the line before, saying what was dropped; lines not of the format, or
// of a newer version of it, are refused with their line number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compressed_file.h"
#include "recording_reader.h"
#include "recording_writer.h"

namespace {

using namespace varnok::tool;

class ScratchDir {
  public:
    ScratchDir() {
        char pattern[] = "/tmp/varnok-recording-test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~ScratchDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    [[nodiscard]] std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void set_text(char (&field)[261], const std::string &text) {
    std::memcpy(field, text.data(), text.size());
}

void set_cpu(cpu_record &cpu, int32_t level, const char *name, const char *type, uint64_t mgmtime,
             uint64_t cputime, uint64_t onlinetime) {
    cpu.level = level;
    set_text(cpu.name, name);
    set_text(cpu.type, type);
    cpu.mgmtime = mgmtime;
    cpu.cputime = cputime;
    cpu.onlinetime = onlinetime;
}

// A tree with what a recording must keep: counters at both ends of their
// range and unreadable, CPUs in the order listed, levels whose cpus or
// systems could not be read, a system nested in a system, and names with
// bytes that are not UTF-8 and with a backslash.
Snapshot edge_tree(long stamp) {
    Snapshot root = recorded_snapshot(new_recorded_root());
    root->level = LEVEL_HYPERVISOR;
    root->stamp = stamp;
    set_text(root->name, "LPAR Hypervisor");
    EXPECT_TRUE(add_recorded_cpus(*root, 2));
    set_cpu(root->cpus[0], LEVEL_HYPERVISOR, "10", "IFL", 0, UINT64_MAX, UINT64_MAX);
    set_cpu(root->cpus[1], LEVEL_HYPERVISOR, "2", "n/a", UINT64_MAX - 1, 1, UINT64_MAX);
    EXPECT_TRUE(add_recorded_systems(*root, 3));
    system_record &first = root->systems[0];
    first.level = LEVEL_SYSTEM;
    set_text(first.name, "LP\xff\\x01");
    EXPECT_TRUE(add_recorded_cpus(first, 1));
    set_cpu(first.cpus[0], LEVEL_SYSTEM, "0", "CP", 150, 25000000, 100000000);
    EXPECT_TRUE(add_recorded_systems(first, 1));
    system_record &nested = first.systems[0];
    nested.level = LEVEL_SYSTEM;
    set_text(nested.name, std::string(260, 'N'));
    EXPECT_TRUE(add_recorded_cpus(nested, -1));
    EXPECT_TRUE(add_recorded_systems(nested, -1));
    root->systems[1].level = LEVEL_SYSTEM;
    set_text(root->systems[1].name, "IDLE");
    root->systems[2].level = LEVEL_SYSTEM;
    set_text(root->systems[2].name, "\xc3\xa9t\xc3\xa9");
    return root;
}

ZvmSnapshot edge_guests(long stamp) {
    ZvmSnapshot guests = recorded_zvm(new_recorded_guests(2));
    set_text(guests->type, "z/VM Hypervisor");
    guests->stamp = stamp;
    guests->cpu_count = 16;
    zvm_guest_record &full = guests->guests[0];
    set_text(full.name, "LINUX01");
    full.cpu_count = 2;
    full.capped = 1;
    full.dedicated = 0;
    uint64_t next = 1;
    for (uint64_t *field = &full.onlinetime_us; field <= &full.samples_total; ++field) {
        *field = next *= 10;
    }
    zvm_guest_record &marked = guests->guests[1];
    set_text(marked.name, "BROKEN");
    marked.incomplete = 1;
    marked.cpu_count = marked.capped = marked.dedicated = -1;
    for (uint64_t *field = &marked.onlinetime_us; field <= &marked.samples_total; ++field) {
        *field = UINT64_MAX;
    }
    marked.samples_idle = 0;
    return guests;
}

// Differences between two levels, one line each.
void compare_levels(const system_record &a, const system_record &b, const std::string &path,
                    std::vector<std::string> &out) {
    auto differ = [&](const std::string &what) { out.push_back(path + ": " + what); };
    if (a.level != b.level || std::strcmp(a.name, b.name) != 0 || a.stamp != b.stamp ||
        a.cpu_count != b.cpu_count || a.system_count != b.system_count) {
        differ("level, name, stamp or counts");
        return;
    }
    for (int32_t i = 0; i < a.cpu_count; ++i) {
        if (std::memcmp(&a.cpus[i], &b.cpus[i], sizeof(cpu_record)) != 0) {
            differ(std::string("CPU ") + a.cpus[i].name);
        }
    }
    for (int32_t i = 0; i < a.system_count; ++i) {
        compare_levels(a.systems[i], b.systems[i], path + "/" + a.systems[i].name, out);
    }
}

std::vector<std::string> differences(const system_record &a, const system_record &b) {
    std::vector<std::string> out;
    compare_levels(a, b, "", out);
    return out;
}

std::string read_bytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_bytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes a recording of count edge trees (stamps from 1000), each followed
// by guests of the same stamp with with_guests, and a failure.
void write_recording(const std::string &path, int count, bool with_guests) {
    std::string error;
    auto writer = RecordingWriter::open(path, "recording_test", &error);
    ASSERT_TRUE(writer) << error;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(writer->write_snapshot(view_of(*edge_tree(1000 + i)), &error)) << error;
        if (with_guests) {
            ASSERT_TRUE(writer->write_snapshot(view_of(*edge_guests(1000 + i)), &error)) << error;
        }
    }
    ASSERT_TRUE(writer->write_failure({2000, "the filesystem is busy"}, &error)) << error;
    ASSERT_TRUE(writer->close(&error)) << error;
}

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
    const std::optional<RecordedSnapshot> tree = recording->snapshot(2);
    ASSERT_TRUE(tree && tree->tree && !tree->guests);
    EXPECT_EQ(differences(*tree->tree, *edge_tree(1001)), std::vector<std::string>{});
    const std::optional<RecordedSnapshot> guests = recording->snapshot(3);
    ASSERT_TRUE(guests && guests->guests && !guests->tree);
    const ZvmSnapshot expected = edge_guests(1001);
    EXPECT_EQ(std::memcmp(guests->guests.get(), expected.get(), offsetof(zvm_record, guests)), 0);
    ASSERT_EQ(guests->guests->guest_count, 2);
    EXPECT_EQ(std::memcmp(guests->guests->guests, expected->guests, 2 * sizeof(zvm_guest_record)),
              0);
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
        const std::optional<RecordedSnapshot> snapshot = recording->snapshot(index);
        ASSERT_TRUE(snapshot) << recording->read_error();
        if (index % 2 == 0 || index == 7) {
            ASSERT_TRUE(snapshot->tree);
            EXPECT_EQ(differences(*snapshot->tree, *edge_tree(stamp)), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(snapshot->guests);
            EXPECT_EQ(snapshot->guests->stamp, stamp);
            EXPECT_EQ(std::memcmp(snapshot->guests->guests, edge_guests(stamp)->guests,
                                  2 * sizeof(zvm_guest_record)),
                      0);
        }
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
        write_bytes(path, read_bytes(shorter));
        const std::optional<RecordedSnapshot> first = recording->snapshot(0);
        ASSERT_TRUE(first && first->tree) << recording->read_error();
        EXPECT_EQ(first->tree->stamp, 1000);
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
    const std::string bytes = read_bytes(whole);
    // The last line is the failure, after two trees and their guests.
    const size_t last_start = bytes.rfind('\n', bytes.size() - 2) + 1;
    const std::string cut = scratch.file("cut.jsonl");
    for (size_t length = last_start; length < bytes.size(); ++length) {
        write_bytes(cut, bytes.substr(0, length));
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

TEST(RecordingCut, CompressedStreamsEndingEarly) {
    const ScratchDir scratch;
    for (const char *suffix : {".gz", ".zst"}) {
        const std::string whole = scratch.file(std::string("whole.jsonl") + suffix);
        write_recording(whole, 3, false);
        const std::string bytes = read_bytes(whole);
        const std::string cut = scratch.file(std::string("cut.jsonl") + suffix);
        // From a stream without its end to one that lost several lines:
        // what is read is the lines before the cut, fewer the more is cut,
        // and never an error.
        size_t before = 4;
        for (size_t lost = 1; lost < 80; ++lost) {
            write_bytes(cut, bytes.substr(0, bytes.size() - lost));
            std::string error;
            const std::optional<Recording> recording = read_recording(cut, &error);
            ASSERT_TRUE(recording) << suffix << " less " << lost << ": " << error;
            const size_t read = recording->entries.size();
            EXPECT_LE(read, before) << suffix << " less " << lost;
            EXPECT_GE(read, lost == 1 ? 3U : 1U) << suffix << " less " << lost;
            EXPECT_TRUE(recording->dropped) << suffix << " less " << lost;
            for (size_t i = 0; i < read; ++i) {
                EXPECT_EQ(recording->entries[i].time, i < 3 ? 1000 + static_cast<long>(i) : 2000);
            }
            before = read;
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
    const std::vector<BadLine> cases = {
        {"newer version",
         R"({"format":"varnok-recording","version":2,"host":"h","tool":"t","tool_version":"9"})",
         ":2: format version 2 is newer than this program reads (up to 1)"},
        {"other format", R"({"format":"other","version":1})",
         ":2: no recording: \"format\" is not \"varnok-recording\""},
        {"no JSON", "{\"stamp\":", ":2: not a JSON object"},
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
    };
    const ScratchDir scratch;
    const std::string path = scratch.file("bad.jsonl");
    for (const BadLine &bad : cases) {
        write_bytes(path, header + "\n" + bad.text + "\n" + snapshot(cpu) + "\n");
        std::string error;
        EXPECT_FALSE(read_recording(path, &error)) << bad.name;
        EXPECT_EQ(error, path + bad.error) << bad.name;
    }
    write_bytes(path, snapshot(cpu) + "\n");
    std::string error;
    EXPECT_FALSE(read_recording(path, &error));
    EXPECT_EQ(error, path + ":1: no recording: the first line is no header");
    EXPECT_FALSE(read_recording(scratch.file("missing.jsonl"), &error));
    EXPECT_EQ(error,
              scratch.file("missing.jsonl") + ": cannot open the file: No such file or directory");
}

} // namespace
