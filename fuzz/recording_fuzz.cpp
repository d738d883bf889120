// SPDX-License-Identifier: MIT
// The reader of recordings on any input, as a line and as a whole file.
//
// As a line: a line the reader takes is written again by the writer and
// read back; the second reading must take it and write the very same line,
// so that what the reader rebuilds is what the writer wrote.
//
// As a file: the input after its first byte is a recording, plain, gzip or
// zstd as that byte says. Reading it must end (no line is held past the
// limit, damage is passed over), every entry must be read again from the
// file as it was indexed, a run of failures must give as many failures as
// it counts, and every time must lie in the range the tools count in
// milliseconds and subtract without overflow.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "checked_time.h"
#include "recording_lines.h"
#include "recording_reader.h"

namespace {

using namespace varnok::tool;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
}

std::string written(const RecordedLine &line) {
    if (line.header) {
        return header_line(*line.header);
    }
    if (line.failure) {
        return failure_line(*line.failure);
    }
    return snapshot_line(*line.snapshot);
}

void check_line(std::string_view input) {
    std::string error;
    const std::optional<RecordedLine> first = parse_line(input, &error);
    if (!first) {
        return;
    }
    const std::string text = written(*first);
    const std::optional<RecordedLine> second = parse_line(text, &error);
    if (!second) {
        fail(("the writer's line is refused: " + error).c_str());
    }
    if (written(*second) != text) {
        fail("a line read back is written differently");
    }
}

// A time as every tool uses it: in milliseconds, and against the one
// before.
void check_time(long time, long before) {
    if (time < 0 || time > RECORDING_TIME_MAX || !milliseconds_of(time) ||
        !seconds_between(time, before) || !seconds_between(before, time)) {
        fail("a time out of the recording's range");
    }
}

void check_recording(const std::string &path) {
    std::string error;
    const std::optional<Recording> recording = read_recording(path, &error);
    if (!recording) {
        return;
    }
    long before = 0;
    for (size_t i = 0; i < recording->entries.size(); ++i) {
        const RecordingEntry &entry = recording->entries[i];
        check_time(entry.time, before);
        check_time(entry.last_time, entry.time);
        before = entry.last_time;
        if (!entry.failed) {
            const std::optional<View> snapshot = recording->snapshot(i);
            if (!snapshot || snapshot->stamp != entry.time) {
                fail("a snapshot indexed is not read again");
            }
            continue;
        }
        size_t count = 0;
        const bool read = recording->failures(i, [&](const RecordedFailure &failure) {
            check_time(failure.time, entry.time);
            ++count;
            return true;
        });
        if (!read || count != entry.count) {
            fail("a run of failures does not give what it counts");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    check_line(input);
    if (size == 0) {
        return 0;
    }
    static const char *const suffixes[] = {".jsonl", ".jsonl.gz", ".jsonl.zst"};
    char path[] = "/tmp/varnok-fuzz-recording.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return 0;
    }
    const std::string named = std::string(path) + suffixes[data[0] % 3];
    const bool whole = write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1);
    (void)close(fd);
    if (whole && rename(path, named.c_str()) == 0) {
        check_recording(named);
        (void)unlink(named.c_str());
    } else {
        (void)unlink(path);
    }
    return 0;
}
