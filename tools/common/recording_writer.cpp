// SPDX-License-Identifier: MIT
#include "recording_writer.h"

namespace varnok::tool {

std::unique_ptr<RecordingWriter> RecordingWriter::open(const std::string &path, const char *tool,
                                                       std::string *error) {
    std::unique_ptr<LineAppender> file = LineAppender::open(path, error);
    if (!file || !file->append(header_line(current_header(tool)), error)) {
        return nullptr;
    }
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(file)));
}

bool RecordingWriter::write_snapshot(const View &view, std::string *error) {
    return file_->append(snapshot_line(view), error);
}

bool RecordingWriter::write_failure(const RecordedFailure &failure, std::string *error) {
    return file_->append(failure_line(failure), error);
}

} // namespace varnok::tool
