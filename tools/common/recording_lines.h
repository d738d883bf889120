// SPDX-License-Identifier: MIT
// The lines of a recording (docs/RECORDING.md): a header naming the format
// and its version, snapshots, and the snapshots that failed, each one JSON
// document on one line.
#ifndef VARNOK_TOOL_RECORDING_LINES_H
#define VARNOK_TOOL_RECORDING_LINES_H

#include <optional>
#include <string>
#include <string_view>

#include "view.h"

namespace varnok::tool {

inline constexpr const char RECORDING_FORMAT[] = "varnok-recording";
inline constexpr int RECORDING_VERSION = 1;
// The latest time a recording holds (9999-12-31 23:59:59 UTC), in seconds
// since the epoch; the earliest is 0. Every tool counts such times in
// milliseconds and prints them as dates.
inline constexpr long RECORDING_TIME_MAX = 253402300799L;
// What parse_line() says of a line that is no JSON object: damage, where
// the rest of a line that a crash cut off ran into what came after it.
inline constexpr const char NOT_JSON_OBJECT[] = "not a JSON object";

// Who wrote a recording (or the part of it up to the next header).
struct RecordingHeader {
    int version = RECORDING_VERSION;
    std::string host;
    std::string tool;
    std::string tool_version;
};

// A snapshot that could not be taken: when (seconds since the epoch) and
// why.
struct RecordedFailure {
    long time = 0;
    std::string cause;
};

// One line read back; exactly one of the three is set. A snapshot is its
// view as the tools show it, of the recorded stamp; its hypervisor type is
// the top's name.
struct RecordedLine {
    std::optional<RecordingHeader> header;
    std::optional<View> snapshot;
    std::optional<RecordedFailure> failure;
};

// The header of this program, on this host.
RecordingHeader current_header(const char *tool);

std::string header_line(const RecordingHeader &header);
// The view with every node and all the values that a recording keeps of
// it.
std::string snapshot_line(const View &view);
std::string failure_line(const RecordedFailure &failure);

// What parse_line() gives of a snapshot: its view, or with every value
// checked just its stamp (a view without nodes), where only that is wanted.
enum class SnapshotRead { view, stamp };

// Reads one line (without its line end). Nothing, with *error set, when it
// is no line of this format, or of a newer version of it, or holds a name
// or type longer than the libraries' records do. Throws std::bad_alloc.
std::optional<RecordedLine> parse_line(std::string_view line, std::string *error,
                                       SnapshotRead read = SnapshotRead::view);

} // namespace varnok::tool

#endif
