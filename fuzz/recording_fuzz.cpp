// SPDX-License-Identifier: MIT
// The reader of a recording's lines on any input: a line it takes is written
// again by the writer and read back; the second reading must take it and
// write the very same line, so that what the reader rebuilds is what the
// writer wrote. Every value a taken line holds is checked that way.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "recording_lines.h"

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
    const RecordedSnapshot &snapshot = *line.snapshot;
    return snapshot_line(snapshot.view());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::string error;
    const std::optional<RecordedLine> first = parse_line(input, &error);
    if (!first) {
        return 0;
    }
    const std::string text = written(*first);
    const std::optional<RecordedLine> second = parse_line(text, &error);
    if (!second) {
        fail(("the writer's line is refused: " + error).c_str());
    }
    if (written(*second) != text) {
        fail("a line read back is written differently");
    }
    return 0;
}
