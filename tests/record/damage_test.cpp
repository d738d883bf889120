// SPDX-License-Identifier: MIT
// Recordings a crash or a hostile hand left damaged: the readers pass over a
// damaged member, frame or line and read on at the next whole one, saying
// where; a line too long is passed over, never held; --record cuts a damaged
// end back before it appends; failures in a row are one entry of the index.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compressed_file.h"
#include "recording_reader.h"
#include "recording_support.h"
#include "recording_writer.h"

namespace {

using namespace recording_test;

// The line of an edge tree of the stamp.
std::string tree_line(long stamp) {
    return snapshot_line(view_of(*edge_tree(stamp)));
}

// Lines as an older writer left them compressed: one gzip member or zstd
// frame of many lines, each line flushed through it, never ended.
std::string flushed_stream(const char *suffix, const std::vector<std::string> &lines) {
    std::string out;
    if (std::string(suffix) == ".gz") {
        z_stream stream{};
        EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                               Z_DEFAULT_STRATEGY),
                  Z_OK);
        for (const std::string &line : lines) {
            std::string text = line + "\n";
            std::string chunk(deflateBound(&stream, text.size()) + 64, '\0');
            stream.next_in = reinterpret_cast<Bytef *>(text.data());
            stream.avail_in = static_cast<uInt>(text.size());
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = static_cast<uInt>(chunk.size());
            EXPECT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
            out.append(chunk.data(), chunk.size() - stream.avail_out);
        }
        (void)deflateEnd(&stream);
        return out;
    }
    ZSTD_CCtx *context = ZSTD_createCCtx();
    for (const std::string &line : lines) {
        const std::string text = line + "\n";
        std::string chunk(ZSTD_compressBound(text.size()) + 64, '\0');
        ZSTD_inBuffer in{text.data(), text.size(), 0};
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        EXPECT_EQ(ZSTD_compressStream2(context, &output, &in, ZSTD_e_flush), 0U);
        out.append(chunk.data(), output.pos);
    }
    (void)ZSTD_freeCCtx(context);
    return out;
}

// A recording's entry times and what it said it passed over.
struct Read {
    std::vector<long> times;
    std::vector<std::string> damage;
};

Read read_times(const std::string &path) {
    std::string error;
    const std::optional<Recording> recording = read_recording(path, &error);
    EXPECT_TRUE(recording) << error;
    Read read;
    if (recording) {
        for (const RecordingEntry &entry : recording->entries) {
            read.times.push_back(entry.time);
            // Each snapshot is read again from the file as well.
            if (!entry.failed) {
                EXPECT_TRUE(recording->snapshot(read.times.size() - 1)) << recording->read_error();
            }
        }
        read.damage = recording->damage;
    }
    return read;
}

struct DamageCase {
    const char *name;
    const char *suffix;
    // The file's bytes, made in the scratch directory.
    std::function<std::string(const ScratchDir &)> bytes;
    std::vector<long> times;
    std::vector<std::string> damage; // a part of each message, in turn
};

// Two snapshots (1000, 1001) of which the second is cut off in the middle
// of its line, then another part with two more (2000, 2001), as a crash
// and an append without the cut back leave it.
std::string crashed_then_appended(const ScratchDir &scratch, const char *suffix) {
    const std::string first = scratch.file(std::string("first.jsonl") + suffix);
    const std::string second = scratch.file(std::string("second.jsonl") + suffix);
    const std::vector<size_t> ends = write_line_by_line(first, 2, 1000);
    (void)write_line_by_line(second, 2, 2000);
    return read_file(first).substr(0, (ends[1] + ends[2]) / 2) + read_file(second);
}

// Three snapshots whose second's member or frame has bytes changed in its
// middle.
std::string changed_inside(const ScratchDir &scratch, const char *suffix) {
    const std::string path = scratch.file(std::string("changed.jsonl") + suffix);
    const std::vector<size_t> ends = write_line_by_line(path, 3, 1000);
    std::string bytes = read_file(path);
    for (size_t i = (ends[1] + ends[2]) / 2; i < (ends[1] + ends[2]) / 2 + 8; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    return bytes;
}

// An older writer's part of three whole snapshots (1000 to 1002) and a
// fourth cut off, then a part of the writer of now (2000, 2001).
std::string old_stream_then_appended(const ScratchDir &scratch, const char *suffix) {
    const std::string old =
        flushed_stream(suffix, {header_line(current_header("old")), tree_line(1000),
                                tree_line(1001), tree_line(1002), tree_line(1003)});
    const std::string whole =
        flushed_stream(suffix, {header_line(current_header("old")), tree_line(1000),
                                tree_line(1001), tree_line(1002)});
    const std::string appended = scratch.file(std::string("appended.jsonl") + suffix);
    (void)write_line_by_line(appended, 2, 2000);
    return old.substr(0, (whole.size() + old.size()) / 2) + read_file(appended);
}

std::string header_text() {
    return header_line(current_header("recording_test")) + "\n";
}

// Everything a line reader gives of path, in turn, decompressed ahead of
// it or not: each outcome with its line or message and the offset after
// it, what is left at the end, and the first line again after a seek back.
std::vector<std::string> lines_read(const std::string &path, bool ahead) {
    std::string error;
    std::optional<LineReader> reader = LineReader::open(path, &error, ahead);
    EXPECT_TRUE(reader) << error;
    std::vector<std::string> said;
    if (!reader) {
        return said;
    }
    for (;;) {
        std::string line;
        error.clear();
        const LineRead read = reader->next(&line, &error);
        said.push_back(std::to_string(static_cast<int>(read)) + " " + line + error + " @" +
                       std::to_string(reader->offset()));
        if (read == LineRead::end || read == LineRead::failed) {
            break;
        }
    }
    said.push_back("tail " + std::to_string(reader->tail_bytes()) + " cut " +
                   std::to_string(reader->cut_short()));
    std::string first;
    said.push_back(reader->seek(0, &error) ? "seek" : "no seek: " + error);
    (void)reader->next(&first, &error);
    said.push_back(first);
    return said;
}

TEST(RecordingDamage, ReadOnAtTheNextWholeLineMemberOrFrame) {
    const std::vector<DamageCase> cases = {
        {"plain, a cut line run into the next part",
         "",
         [](const ScratchDir &s) { return crashed_then_appended(s, ""); },
         {1000, 2000, 2001},
         {":3: no JSON (a damaged line): passed over"}},
        {"gzip, a cut member and the next part",
         ".gz",
         [](const ScratchDir &s) { return crashed_then_appended(s, ".gz"); },
         {1000, 2000, 2001},
         {": after line 2: the gzip member at byte "}},
        {"zstd, a cut frame and the next part",
         ".zst",
         [](const ScratchDir &s) { return crashed_then_appended(s, ".zst"); },
         {1000, 2000, 2001},
         {": after line 2: the zstd frame at byte "}},
        {"gzip, bytes changed inside a member",
         ".gz",
         [](const ScratchDir &s) { return changed_inside(s, ".gz"); },
         {1000, 1002},
         {": after line 2: the gzip member at byte "}},
        {"zstd, bytes changed inside a frame",
         ".zst",
         [](const ScratchDir &s) { return changed_inside(s, ".zst"); },
         {1000, 1002},
         {": after line 2: the zstd frame at byte "}},
        {"gzip, an older writer's stream cut off and the next part",
         ".gz",
         [](const ScratchDir &s) { return old_stream_then_appended(s, ".gz"); },
         {1000, 1001, 1002, 2000, 2001},
         {": after line 4: the gzip member at byte 0 is damaged"}},
        {"zstd, an older writer's stream cut off and the next part",
         ".zst",
         [](const ScratchDir &s) { return old_stream_then_appended(s, ".zst"); },
         {1000, 1001, 1002, 2000, 2001},
         {": after line 4: the zstd frame at byte 0 is damaged"}},
        {"plain, a line longer than a line holds",
         "",
         [](const ScratchDir &) {
             return header_text() + tree_line(1000) + "\n" + std::string(LINE_LIMIT, 'x') + "\n" +
                    tree_line(1001) + "\n";
         },
         {1000, 1001},
         {": after line 2: a line longer than 8 MiB from byte "}},
        {"zstd, a frame of zeros longer than a line holds",
         ".zst",
         [](const ScratchDir &) {
             const auto frame = [](const std::string &text) {
                 std::string out(ZSTD_compressBound(text.size()), '\0');
                 out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
                 return out;
             };
             return frame(header_text()) + frame(std::string(LINE_LIMIT + 1000, '\0'));
         },
         {},
         {": after line 1: a line longer than 8 MiB"}},
    };
    const ScratchDir scratch;
    for (const DamageCase &damage : cases) {
        SCOPED_TRACE(damage.name);
        const std::string path = scratch.file(std::string("damaged.jsonl") + damage.suffix);
        write_file(path, damage.bytes(scratch));
        const Read read = read_times(path);
        EXPECT_EQ(read.times, damage.times);
        // Decompressed ahead of the reader, the file reads the same.
        EXPECT_EQ(lines_read(path, true), lines_read(path, false));
        ASSERT_EQ(read.damage.size(), damage.damage.size())
            << ::testing::PrintToString(read.damage);
        for (size_t i = 0; i < read.damage.size(); ++i) {
            EXPECT_NE(read.damage[i].find(path + damage.damage[i]), std::string::npos)
                << read.damage[i];
        }
    }
}

// What starts with no header is no recording, however long its first line:
// it is refused once a line's limit is read.
TEST(RecordingDamage, NoRecordingWithoutAHeaderFirst) {
    std::string error;
    EXPECT_FALSE(read_recording("/dev/zero", &error));
    EXPECT_EQ(error.rfind("/dev/zero:1: no recording: a line longer than 8 MiB", 0), 0U) << error;
}

// --record onto a file whose end a crash cut off: cut back to the last
// whole line, member or frame, said, and then appended to, so that the
// file reads whole again.
TEST(RecordingAppend, CutsADamagedEndBackFirst) {
    const ScratchDir scratch;
    for (const char *suffix : {"", ".gz", ".zst"}) {
        const std::string whole = scratch.file(std::string("whole.jsonl") + suffix);
        const std::vector<size_t> ends = write_line_by_line(whole, 3, 1000);
        const std::string bytes = read_file(whole);
        const std::string path = scratch.file(std::string("cut.jsonl") + suffix);
        for (const size_t length : {ends[2] + 1, (ends[2] + ends[3]) / 2, ends[3] - 1, ends[3]}) {
            SCOPED_TRACE(std::string(suffix) + " cut at " + std::to_string(length));
            write_file(path, bytes.substr(0, length));
            std::string said;
            std::string error;
            auto writer = RecordingWriter::open(path, "recording_test", &said, &error);
            ASSERT_TRUE(writer) << error;
            if (length == ends[3]) {
                EXPECT_EQ(said, "");
            } else if (*suffix == '\0') {
                EXPECT_EQ(said, "the last line was cut off (" + std::to_string(length - ends[2]) +
                                    " bytes without a line end): cut back to the line before it");
            } else {
                EXPECT_EQ(said, std::string("the last ") +
                                    (suffix == std::string(".gz") ? "gzip member" : "zstd frame") +
                                    " was cut off (" + std::to_string(length - ends[2]) +
                                    " bytes): cut back to the one before it");
            }
            ASSERT_TRUE(writer->write_snapshot(view_of(*edge_tree(2000)), &error)) << error;
            ASSERT_TRUE(writer->close(&error)) << error;
            const Read read = read_times(path);
            EXPECT_EQ(read.times, (length == ends[3] ? std::vector<long>{1000, 1001, 1002, 2000}
                                                     : std::vector<long>{1000, 1001, 2000}));
            EXPECT_EQ(read.damage, std::vector<std::string>{});
        }
    }
}

// An older writer's stream of many lines cut off holds whole lines the
// readers still get: it is kept, said, and the new part follows it.
TEST(RecordingAppend, KeepsADamagedEndThatHoldsWholeLines) {
    const ScratchDir scratch;
    for (const char *suffix : {".gz", ".zst"}) {
        SCOPED_TRACE(suffix);
        const std::string old = flushed_stream(
            suffix, {header_line(current_header("old")), tree_line(1000), tree_line(1001)});
        const std::string path = scratch.file(std::string("old.jsonl") + suffix);
        write_file(path, old);
        std::string said;
        std::string error;
        auto writer = RecordingWriter::open(path, "recording_test", &said, &error);
        ASSERT_TRUE(writer) << error;
        EXPECT_NE(said.find("is no whole "), std::string::npos) << said;
        EXPECT_NE(said.find(" but holds whole lines: kept for the readers"), std::string::npos)
            << said;
        ASSERT_TRUE(writer->write_snapshot(view_of(*edge_tree(2000)), &error)) << error;
        ASSERT_TRUE(writer->close(&error)) << error;
        const Read read = read_times(path);
        EXPECT_EQ(read.times, (std::vector<long>{1000, 1001, 2000}))
            << ::testing::PrintToString(read.damage);
    }
}

TEST(RecordingIndex, FailuresInARowAreOneEntry) {
    const ScratchDir scratch;
    const std::string path = scratch.file("failures.jsonl.zst");
    std::string said;
    std::string error;
    for (const std::vector<long> &part :
         {std::vector<long>{1000, -1001, -1002, -1003}, std::vector<long>{-1004, 1010, -1011}}) {
        auto writer = RecordingWriter::open(path, "recording_test", &said, &error);
        ASSERT_TRUE(writer) << error;
        for (const long time : part) {
            ASSERT_TRUE(
                time > 0 ? writer->write_snapshot(view_of(*edge_tree(time)), &error)
                         : writer->write_failure({-time, "busy " + std::to_string(-time)}, &error))
                << error;
        }
        ASSERT_TRUE(writer->close(&error)) << error;
    }
    const std::optional<Recording> recording = read_recording(path, &error);
    ASSERT_TRUE(recording) << error;
    // The run goes on across the second part's header.
    ASSERT_EQ(recording->entries.size(), 4U);
    const RecordingEntry &run = recording->entries[1];
    EXPECT_TRUE(run.failed);
    EXPECT_EQ((std::vector<long>{run.time, run.last_time, static_cast<long>(run.count)}),
              (std::vector<long>{1001, 1004, 4}));
    EXPECT_EQ(recording->entries[3].count, 1U);
    EXPECT_EQ(recording->failure(1).cause, "busy 1001");
    std::vector<std::string> causes;
    EXPECT_TRUE(recording->failures(1, [&](const RecordedFailure &failure) {
        causes.push_back(failure.cause + " at " + std::to_string(failure.time));
        return true;
    })) << recording->read_error();
    EXPECT_EQ(causes, (std::vector<std::string>{"busy 1001 at 1001", "busy 1002 at 1002",
                                                "busy 1003 at 1003", "busy 1004 at 1004"}));
    EXPECT_EQ(recording->snapshot_before(3), std::optional<size_t>(2));
    EXPECT_EQ(recording->snapshot_before(2), std::optional<size_t>(0));
    EXPECT_EQ(recording->snapshot_before(0), std::nullopt);
}

// A snapshot whose line would be longer than a recording's line holds is
// recorded as a failure at its stamp, said to the caller.
TEST(RecordingWriterLimit, ASnapshotTooLargeIsRecordedAsAFailure) {
    const ScratchDir scratch;
    const std::string path = scratch.file("large.jsonl");
    records::BuiltTree root = edge_tree(1500);
    ASSERT_TRUE(records::add_built_cpus(root->systems[1], 30000));
    for (int32_t i = 0; i < 30000; ++i) {
        cpu_record &cpu = root->systems[1].cpus[i];
        std::memset(cpu.name, 'n', sizeof cpu.name - 1);
        std::memcpy(cpu.type, "IFL", 3);
    }
    std::string said;
    std::string error;
    auto writer = RecordingWriter::open(path, "recording_test", &said, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->write_snapshot(view_of(*root), &error));
    EXPECT_NE(error.find("more than a line of a recording holds (8388607): recorded as a failure"),
              std::string::npos)
        << error;
    ASSERT_TRUE(writer->close(&error)) << error;
    const std::optional<Recording> recording = read_recording(path, &error);
    ASSERT_TRUE(recording) << error;
    ASSERT_EQ(recording->entries.size(), 1U);
    EXPECT_TRUE(recording->entries[0].failed);
    EXPECT_EQ(recording->entries[0].time, 1500);
}

} // namespace
