// SPDX-License-Identifier: MIT
#include "recording_writer.h"

namespace varnok::tool {

// Appends a header on every open, so a file opened three times holds three parts, which
// read_recording() collects in headers.
std::unique_ptr<RecordingWriter> RecordingWriter::open(const std::string &path, const char *tool,
                                                       std::string *said, std::string *error) {
    std::unique_ptr<LineAppender> file = LineAppender::open(path, said, error);
    if (!file || !file->append(header_line(current_header(tool)), error)) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(file)));
}

// True with *error set means that a failure was written in place of the line; callers have to look
// at both.
bool RecordingWriter::write_line(const std::string &line, long stamp, std::string *error) {
    if (line.size() < LINE_LIMIT) {
        return file_->append(line, error);
    }
    *error = "the snapshot of " + std::to_string(stamp) + " takes " + std::to_string(line.size()) +
             " bytes, more than a line of a recording holds (" + std::to_string(LINE_LIMIT - 1) +
             "): recorded as a failure";
    // A cause of its own, so that *error keeps the reason for the replacement unless this append
    // fails too.
    std::string cause;
    if (!file_->append(failure_line({stamp, *error}), &cause)) {
        *error = cause;
        return false;
    }
    return true;
}

bool RecordingWriter::write_snapshot(const View &view, std::string *error) {
    return write_line(snapshot_line(view), view.stamp, error);
}

bool RecordingWriter::write_failure(const RecordedFailure &failure, std::string *error) {
    return file_->append(failure_line(failure), error);
}

} // namespace varnok::tool
