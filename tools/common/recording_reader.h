// SPDX-License-Identifier: MIT
// Reading a recording back: every line checked once, in one pass, and an
// index kept of where each entry's line starts; a snapshot asked for is read
// from the file again into its view. What is held is the index and
// the line being read, however long the recording; a run of failures in a
// row is one entry.
#ifndef VARNOK_TOOL_RECORDING_READER_H
#define VARNOK_TOOL_RECORDING_READER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compressed_file.h"
#include "recording_lines.h"

namespace varnok::tool {

// A snapshot of a recording, or a run of failures in a row, in the order
// written.
struct RecordingEntry {
    uint64_t offset = 0; // where its (first) line starts in the decompressed file
    size_t line = 0;     // its (first) number in the file, from 1
    long time = 0;       // a snapshot's stamp, a failure's time (the run's first)
    long last_time = 0;  // the time of the run's last failure; a snapshot's stamp
    size_t count = 1;    // of the failures in the run; 1 for a snapshot
    bool failed = false;
};

// How many places of damage a recording tells one by one; the rest are
// counted.
inline constexpr size_t DAMAGE_TOLD = 20;

struct Recording {
    std::string path;
    std::vector<RecordingHeader> headers; // one for each part
    std::vector<RecordingEntry> entries;
    // What was passed over, each in one line saying where: a damaged
    // member or frame, a line too long, lines that are no JSON (a run of
    // them in one line); up to DAMAGE_TOLD, and how many more.
    std::vector<std::string> damage;
    size_t damage_untold = 0;
    // What was left out at the end, in one line: the rest of a line that a
    // crash cut off.
    std::optional<std::string> dropped;

    // Every line about what was passed over or dropped, in file order, for
    // the tools to say.
    [[nodiscard]] std::vector<std::string> warnings() const;

    // The entry's snapshot, read from the file into its view;
    // nothing for a failure, and where the file no longer holds the line
    // (read_error() says why). Reading on from the entry before is cheap;
    // going back in a compressed file decompresses it from its start up to
    // the entry. Calls must not overlap.
    [[nodiscard]] std::optional<View> snapshot(size_t index) const;
    // The first failure of the entry's run.
    [[nodiscard]] RecordedFailure failure(size_t index) const;
    // Each failure of the entry's run in turn, read from the file, until
    // each returns false. False where the file no longer gives them
    // (read_error() says why) or each stopped.
    bool failures(size_t index, const std::function<bool(const RecordedFailure &)> &each) const;
    // The snapshot before the entry at index, nothing where none is.
    [[nodiscard]] std::optional<size_t> snapshot_before(size_t index) const;
    // Why the last snapshot(), failure() or failures() found no line of
    // its kind.
    [[nodiscard]] const std::string &read_error() const { return read_error_; }

  private:
    friend std::optional<Recording> read_recording(const std::string &path, std::string *error);
    // Whether headers and damage between two lines are passed over: in a
    // run of failures they are.
    enum class Within { entry, run };
    // The next line from where the reader stands, parsed; nothing with
    // read_error_ set. *number is that of the line, for the messages.
    [[nodiscard]] std::optional<RecordedLine> next_line(size_t *number, Within within) const;
    // The entry's line, parsed; nothing with read_error_ set.
    [[nodiscard]] std::optional<RecordedLine> read_line(size_t index) const;

    // The file, where the next entry is read from: reading moves it on, so
    // that a const recording still reads.
    mutable std::optional<LineReader> reader_;
    mutable std::string read_error_;
};

// Reads the recording at path (decompressed as its name says) through once.
// A last line without its line end is dropped, and said so in dropped;
// damage (see Recording::damage) is passed over and said. Nothing, with
// *error set to "PATH:LINE: cause", when the file cannot be read, holds no
// header first, or a line of JSON that is not of the format, or of a newer
// version of it; and when a stop signal came (stop_requested()).
std::optional<Recording> read_recording(const std::string &path, std::string *error);

} // namespace varnok::tool

#endif
