// SPDX-License-Identifier: MIT
#include "recording_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "recording_writer.h"

namespace recording_test {

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/varnok-recording-test.XXXXXX";
    path_ = mkdtemp(pattern);
}

// The result of rm is ignored: a directory that cannot be removed does not fail the test that used
// it.
ScratchDir::~ScratchDir() {
    (void)std::system(("rm -rf '" + path_ + "'").c_str());
}

namespace {

// Copies no terminating zero: the field must be zeroed beforehand, and a text of at most 260 bytes
// leaves the last of the 261 bytes as its end.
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

} // namespace

records::BuiltTree edge_tree(long stamp) {
    records::BuiltTree root = records::new_built_tree();
    root->level = LEVEL_HYPERVISOR;
    root->stamp = stamp;
    set_text(root->name, "LPAR Hypervisor");
    EXPECT_TRUE(records::add_built_cpus(*root, 2));
    // UINT64_MAX marks a counter that could not be read, so UINT64_MAX - 1 below is the largest
    // real value and 0 the smallest. The name "10" stands before "2" so that sorting the CPUs by
    // number would show as a difference.
    set_cpu(root->cpus[0], LEVEL_HYPERVISOR, "10", "IFL", 0, UINT64_MAX, UINT64_MAX);
    set_cpu(root->cpus[1], LEVEL_HYPERVISOR, "2", "n/a", UINT64_MAX - 1, 1, UINT64_MAX);
    EXPECT_TRUE(records::add_built_systems(*root, 3));
    system_record &first = root->systems[0];
    first.level = LEVEL_SYSTEM;
    // The byte 0xff is not UTF-8. After it come a backslash and "x01" as four plain characters,
    // which must not come back as the single byte 1.
    set_text(first.name, "LP\xff\\x01");
    EXPECT_TRUE(records::add_built_cpus(first, 1));
    set_cpu(first.cpus[0], LEVEL_SYSTEM, "0", "CP", 150, 25000000, 100000000);
    EXPECT_TRUE(records::add_built_systems(first, 1));
    system_record &nested = first.systems[0];
    nested.level = LEVEL_SYSTEM;
    // 260 characters are the longest name that still leaves room for the terminating zero.
    set_text(nested.name, std::string(260, 'N'));
    // A count of -1 marks a list that could not be read, which has to stay distinct from an empty
    // one.
    EXPECT_TRUE(records::add_built_cpus(nested, -1));
    EXPECT_TRUE(records::add_built_systems(nested, -1));
    root->systems[1].level = LEVEL_SYSTEM;
    set_text(root->systems[1].name, "IDLE");
    root->systems[2].level = LEVEL_SYSTEM;
    // Valid UTF-8 beyond ASCII, in contrast to the lone 0xff above.
    set_text(root->systems[2].name, "\xc3\xa9t\xc3\xa9");
    return root;
}

records::BuiltGuests edge_guests(long stamp) {
    records::BuiltGuests guests = records::new_built_guests(2);
    set_text(guests->type, "z/VM Hypervisor");
    guests->stamp = stamp;
    guests->cpu_count = 16;
    zvm_guest_record &full = guests->guests[0];
    set_text(full.name, "LINUX01");
    full.cpu_count = 2;
    full.capped = 1;
    full.dedicated = 0;
    uint64_t next = 1;
    // Walks the counters as if they were an array, so the members from onlinetime_us to
    // samples_total must be adjacent uint64_t. They get 10, 100, 1000 and so on, so that two
    // swapped counters show.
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
    // A zero beside unread counters has to come back as a zero, not as unread.
    marked.samples_idle = 0;
    return guests;
}

namespace {

bool same_values(const Node &a, const Node &b) {
    if (a.values.size() != b.values.size() || a.text != b.text) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        // Values with equal numbers still differ when their states do.
        if (a.values[i].state != b.values[i].state || a.values[i].number != b.values[i].number) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> differences(const View &a, const View &b) {
    std::vector<std::string> out;
    // Ends here on unequal counts, since the loop below uses the indexes of a for both views.
    if (a.stamp != b.stamp || a.nodes.size() != b.nodes.size()) {
        out.push_back("stamps or node counts");
        return out;
    }
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const Node &x = a.nodes[i];
        const Node &y = b.nodes[i];
        const std::string where = "node " + std::to_string(i) + " (" + x.path + " " + x.name + ")";
        if (x.kind != y.kind || x.place != y.place || x.name != y.name || x.path != y.path ||
            x.directory != y.directory || x.depth != y.depth || x.parent != y.parent ||
            x.cpus != y.cpus || x.systems != y.systems) {
            // A node gets one line at most: where its identity or place differs, its values are
            // not compared.
            out.push_back(where + ": what it is or where");
        } else if (!same_values(x, y)) {
            out.push_back(where + ": values");
        }
    }
    return out;
}

void write_recording(const std::string &path, int count, bool with_guests) {
    std::string error;
    std::string said;
    auto writer = RecordingWriter::open(path, "recording_test", &said, &error);
    // ASSERT_TRUE returns from this function only, so a caller goes on after a failure here.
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

std::vector<size_t> write_line_by_line(const std::string &path, int snapshots, long first_stamp) {
    std::string said;
    std::string error;
    auto writer = RecordingWriter::open(path, "recording_test", &said, &error);
    EXPECT_TRUE(writer) << error;
    // Opening has already written the header, so its size comes first. Three snapshots give four
    // sizes, and ends[k] is the length of the file with k snapshots.
    std::vector<size_t> ends = {read_file(path).size()};
    for (int i = 0; i < snapshots; ++i) {
        EXPECT_TRUE(writer->write_snapshot(view_of(*edge_tree(first_stamp + i)), &error)) << error;
        // Measured while the writer is still open, which counts on each line having reached the
        // file when write_snapshot returns.
        ends.push_back(read_file(path).size());
    }
    EXPECT_TRUE(writer->close(&error)) << error;
    return ends;
}

} // namespace recording_test
