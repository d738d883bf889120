// SPDX-License-Identifier: MIT
// Writing a recording: appended to, one line per snapshot, each on the disk
// once written.
#ifndef VARNOK_TOOL_RECORDING_WRITER_H
#define VARNOK_TOOL_RECORDING_WRITER_H

#include <memory>
#include <string>

#include "compressed_file.h"
#include "recording_lines.h"

namespace varnok::tool {

class RecordingWriter {
  public:
    // Opens path (compressed as its name says) for appending and writes the
    // header of tool; nothing, with *error set, when that fails. A file
    // that holds a recording already goes on with this part of it, after
    // its damaged end is cut back (*said tells, see LineAppender::open).
    static std::unique_ptr<RecordingWriter> open(const std::string &path, const char *tool,
                                                 std::string *said, std::string *error);

    // A snapshot: its view, whichever hypervisor it is of. One whose line
    // would be longer than LINE_LIMIT is written as a failure at its stamp
    // instead, with *error set to the cause (and true).
    bool write_snapshot(const View &view, std::string *error);
    bool write_failure(const RecordedFailure &failure, std::string *error);
    bool close(std::string *error) { return file_->close(error); }

  private:
    // The snapshot's line, or its failure where it is too long.
    bool write_line(const std::string &line, long stamp, std::string *error);

    explicit RecordingWriter(std::unique_ptr<LineAppender> file) : file_(std::move(file)) {}
    std::unique_ptr<LineAppender> file_;
};

} // namespace varnok::tool

#endif
