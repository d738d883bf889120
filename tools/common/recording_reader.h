// SPDX-License-Identifier: MIT
// Reading a recording back: every line checked once, the snapshots kept as
// their text and rebuilt into trees when asked for.
#ifndef VARNOK_TOOL_RECORDING_READER_H
#define VARNOK_TOOL_RECORDING_READER_H

#include <optional>
#include <string>
#include <vector>

#include "recording_lines.h"

namespace varnok::tool {

// A snapshot or a failure of a recording, in the order written.
struct RecordingEntry {
    std::string text; // the line, as it was written
    size_t line = 0;  // its number in the file, from 1
    long time = 0;    // a snapshot's stamp, a failure's time
    bool failed = false;
};

struct Recording {
    std::string path;
    std::vector<RecordingHeader> headers; // one for each part
    std::vector<RecordingEntry> entries;
    // What was left out at the end, in one line: the rest of a line that a
    // crash cut off.
    std::optional<std::string> dropped;

    // The entry's snapshot, rebuilt as a tree; nothing for a failure.
    [[nodiscard]] std::optional<RecordedSnapshot> snapshot(size_t index) const;
    [[nodiscard]] RecordedFailure failure(size_t index) const;
};

// Reads the recording at path (decompressed as its name says). A last line
// without its line end is dropped, and said so in dropped. Nothing, with
// *error set to "PATH:LINE: cause", when the file cannot be read, holds no
// header first or a line that is not of the format, or of a newer version
// of it.
std::optional<Recording> read_recording(const std::string &path, std::string *error);

} // namespace varnok::tool

#endif
