// SPDX-License-Identifier: MIT
#include "recording_reader.h"

namespace varnok::tool {

namespace {

// The message about what the end of the file lost; nothing when it lost
// nothing.
std::optional<std::string> dropped_tail(const std::string &path, size_t whole_lines,
                                        size_t tail_bytes, bool cut_short) {
    const std::string after =
        whole_lines == 0 ? "at its start" : "after line " + std::to_string(whole_lines);
    // Tested before cut_short, so a stream that ends early in the middle of a line is reported by
    // the line it lost, and the second message is left for an end that falls between lines.
    if (tail_bytes > 0) {
        return path + ": the last line is cut off " + after + " (" + std::to_string(tail_bytes) +
               " bytes without a line end): dropped";
    }
    if (cut_short) {
        return path + ": the compressed stream ends early, " + after + ": no whole line lost";
    }
    return std::nullopt;
}

// Adds the line, which starts at offset, to the recording; false, with
// *error set, when it is not of the format or comes before a header.
bool add_line(Recording &recording, std::string_view text, size_t number, uint64_t offset,
              std::string *error) {
    std::string cause;
    std::optional<RecordedLine> line = parse_line(text, &cause);
    // A header makes no index entry. It may come again further down, where a later part of the
    // recording starts.
    if (line && line->header) {
        recording.headers.push_back(std::move(*line->header));
        return true;
    }
    // The line parsed, so parse_line gave no cause and one is set here. For a line that did not
    // parse, parse_line's own cause stands, even on the first line.
    if (line && recording.headers.empty()) {
        cause = "no recording: the first line is no header";
    }
    if (!line || recording.headers.empty()) {
        *error = recording.path + ":" + std::to_string(number) + ": " + cause;
        return false;
    }
    // From here the line is a snapshot or a failure, and only its place, kind and time are kept.
    // The parsed tree is released on return.
    RecordingEntry entry;
    entry.offset = offset;
    entry.line = number;
    entry.failed = line->failure.has_value();
    entry.time = entry.failed ? line->failure->time : line->snapshot->stamp();
    recording.entries.push_back(entry);
    return true;
}

} // namespace

// Seeks to the indexed offset and parses that line anew. An index out of range throws from at().
std::optional<RecordedLine> Recording::read_line(size_t index) const {
    const RecordingEntry &entry = entries.at(index);
    std::string text;
    read_error_.clear();
    if (!reader_ || !reader_->seek(entry.offset, &read_error_) ||
        !reader_->next(&text, &read_error_)) {
        // next() also returns false without a cause at the end of the file, which here means that
        // the indexed line is gone.
        if (read_error_.empty()) {
            read_error_ = "the file is shorter than when it was read";
        }
        read_error_ = path + ":" + std::to_string(entry.line) + ": " + read_error_;
        return std::nullopt;
    }
    std::optional<RecordedLine> line = parse_line(text, &read_error_);
    // The kind must still match the index, because snapshot() and failure() go on to use that
    // member without testing it.
    if (!line || line->header || line->failure.has_value() != entry.failed) {
        read_error_ =
            path + ":" + std::to_string(entry.line) + ": the line changed since it was read";
        return std::nullopt;
    }
    return line;
}

std::optional<RecordedSnapshot> Recording::snapshot(size_t index) const {
    // Clearing the error lets a caller tell an entry that records a failure (empty read_error())
    // from a line that could not be read.
    if (entries.at(index).failed) {
        read_error_.clear();
        return std::nullopt;
    }
    std::optional<RecordedLine> line = read_line(index);
    if (!line) {
        return std::nullopt;
    }
    return std::move(line->snapshot);
}

RecordedFailure Recording::failure(size_t index) const {
    std::optional<RecordedLine> line = entries.at(index).failed ? read_line(index) : std::nullopt;
    // When the line cannot be read again, the time still comes from the index and the read error
    // stands in as the cause.
    return line ? *line->failure : RecordedFailure{entries.at(index).time, read_error_};
}

std::optional<Recording> read_recording(const std::string &path, std::string *error) {
    std::string cause;
    std::optional<LineReader> reader = LineReader::open(path, &cause);
    if (!reader) {
        *error = path + ": " + cause;
        return std::nullopt;
    }
    Recording recording;
    recording.path = path;
    size_t number = 0;
    std::string text;
    // The offset is taken before each next(), which moves the reader past the line it returns.
    for (uint64_t offset = reader->offset(); reader->next(&text, &cause);
         offset = reader->offset()) {
        if (!add_line(recording, text, ++number, offset, error)) {
            return std::nullopt;
        }
    }
    // next() ends the loop both at the end of the file and on a read error; failed() tells them
    // apart.
    if (reader->failed()) {
        *error = path + ": " + cause;
        return std::nullopt;
    }
    recording.dropped = dropped_tail(path, number, reader->tail_bytes(), reader->cut_short());
    // add_line refuses any entry ahead of a header, so headers can be empty here only if no whole
    // line was read.
    if (recording.headers.empty()) {
        *error = path + ": no recording: it holds no whole line";
        return std::nullopt;
    }
    // Moved in last, after the tail was asked for; read_line() seeks in this same reader.
    recording.reader_ = std::move(reader);
    return recording;
}

} // namespace varnok::tool
