// SPDX-License-Identifier: MIT
// Reading a recording back: every line checked once, in one pass, and an
// index kept of where each entry's line starts; a snapshot asked for is read
// from the file again and rebuilt into a tree. What is held is the index and
// the line being read, however long the recording.
#ifndef VARNOK_TOOL_RECORDING_READER_H
#define VARNOK_TOOL_RECORDING_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compressed_file.h"
#include "recording_lines.h"

namespace varnok::tool {

// A snapshot or a failure of a recording, in the order written.
struct RecordingEntry {
    uint64_t offset = 0; // where its line starts in the decompressed file
    size_t line = 0;     // its number in the file, from 1
    long time = 0;       // a snapshot's stamp, a failure's time
    bool failed = false;
};

struct Recording {
    std::string path;
    std::vector<RecordingHeader> headers; // one for each part
    std::vector<RecordingEntry> entries;
    // What was left out at the end, in one line: the rest of a line that a
    // crash cut off.
    std::optional<std::string> dropped;

    // The entry's snapshot, read from the file and rebuilt as a tree;
    // nothing for a failure, and where the file no longer holds the line
    // (read_error() says why). Reading on from the entry before is cheap;
    // going back in a compressed file decompresses it from its start up to
    // the entry. Calls must not overlap.
    [[nodiscard]] std::optional<RecordedSnapshot> snapshot(size_t index) const;
    [[nodiscard]] RecordedFailure failure(size_t index) const;
    // Why the last snapshot() or failure() found no line of its kind.
    [[nodiscard]] const std::string &read_error() const { return read_error_; }

  private:
    friend std::optional<Recording> read_recording(const std::string &path, std::string *error);
    // The entry's line, parsed; nothing with read_error_ set.
    [[nodiscard]] std::optional<RecordedLine> read_line(size_t index) const;

    // The file, where the next entry is read from: reading moves it on, so
    // that a const recording still reads.
    mutable std::optional<LineReader> reader_;
    mutable std::string read_error_;
};

// Reads the recording at path (decompressed as its name says) through once.
// A last line without its line end is dropped, and said so in dropped.
// Nothing, with *error set to "PATH:LINE: cause", when the file cannot be
// read, holds no header first or a line that is not of the format, or of a
// newer version of it.
std::optional<Recording> read_recording(const std::string &path, std::string *error);

} // namespace varnok::tool

#endif
