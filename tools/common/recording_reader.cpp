// SPDX-License-Identifier: MIT
#include "recording_reader.h"

#include "compressed_file.h"

namespace varnok::tool {

namespace {

// The message about what the end of the file lost; nothing when it lost
// nothing.
std::optional<std::string> dropped_tail(const std::string &path, size_t whole_lines,
                                        size_t tail_bytes, bool cut_short) {
    const std::string after =
        whole_lines == 0 ? "at its start" : "after line " + std::to_string(whole_lines);
    if (tail_bytes > 0) {
        return path + ": the last line is cut off " + after + " (" + std::to_string(tail_bytes) +
               " bytes without a line end): dropped";
    }
    if (cut_short) {
        return path + ": the compressed stream ends early, " + after + ": no whole line lost";
    }
    return std::nullopt;
}

// Adds the line to the recording; false, with *error set, when it is not
// of the format or comes before a header.
bool add_line(Recording &recording, std::string_view text, size_t number, std::string *error) {
    std::string cause;
    std::optional<RecordedLine> line = parse_line(text, &cause);
    if (line && line->header) {
        recording.headers.push_back(std::move(*line->header));
        return true;
    }
    if (line && recording.headers.empty()) {
        cause = "no recording: the first line is no header";
    }
    if (!line || recording.headers.empty()) {
        *error = recording.path + ":" + std::to_string(number) + ": " + cause;
        return false;
    }
    RecordingEntry entry;
    entry.text = text;
    entry.line = number;
    entry.failed = line->failure.has_value();
    entry.time = entry.failed ? line->failure->time : line->snapshot->stamp();
    recording.entries.push_back(std::move(entry));
    return true;
}

} // namespace

std::optional<RecordedSnapshot> Recording::snapshot(size_t index) const {
    const RecordingEntry &entry = entries.at(index);
    std::string error;
    std::optional<RecordedLine> line = parse_line(entry.text, &error);
    if (!line || !line->snapshot) {
        return std::nullopt;
    }
    return std::move(line->snapshot);
}

RecordedFailure Recording::failure(size_t index) const {
    std::string error;
    std::optional<RecordedLine> line = parse_line(entries.at(index).text, &error);
    return line && line->failure ? *line->failure : RecordedFailure{};
}

std::optional<Recording> read_recording(const std::string &path, std::string *error) {
    bool cut_short = false;
    std::string cause;
    const std::optional<std::string> text = read_decompressed(path, &cut_short, &cause);
    if (!text) {
        *error = path + ": " + cause;
        return std::nullopt;
    }
    Recording recording;
    recording.path = path;
    size_t start = 0;
    size_t number = 0;
    for (size_t end = 0; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        if (!add_line(recording, std::string_view(*text).substr(start, end - start), ++number,
                      error)) {
            return std::nullopt;
        }
    }
    recording.dropped = dropped_tail(path, number, text->size() - start, cut_short);
    if (recording.headers.empty()) {
        *error = path + ": no recording: it holds no whole line";
        return std::nullopt;
    }
    return recording;
}

} // namespace varnok::tool
