// SPDX-License-Identifier: MIT
// Reading the recordings of the span: each file's lines in turn, streamed,
// the snapshots of each hypervisor (a machine and its hypervisor type) to
// its span. What cannot be read is said in a note and left out.
#ifndef VARNOK_REPORT_SCAN_H
#define VARNOK_REPORT_SCAN_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lpar_line.h"
#include "span.h"

namespace varnok::report {

struct ScanSettings {
    std::optional<long> from; // stamps outside [from, to] are left out
    std::optional<long> to;
    SpanSettings span;
};

class Scanner {
  public:
    Scanner(const ScanSettings &settings, FiguresSink sink)
        : settings_(settings), sink_(std::move(sink)) {}
    // Reads the recording at path to its end.
    void read_file(const std::string &path);
    // Completes every span; in the order their hypervisors came first.
    std::vector<Span> finish();

    [[nodiscard]] const std::vector<std::string> &notes() const { return notes_; }
    // Whether lines or files could not be read (a last line cut off by a
    // crash aside).
    [[nodiscard]] bool lost_input() const { return lost_input_; }

  private:
    struct FileState;
    void read_line(FileState &file, std::string &text);
    // Whether the line was an LPAR snapshot read straight away.
    bool read_lpar_line(FileState &file, std::string &text);
    void stamp_went_back(const FileState &file, const Span &span, long time);
    SpanBuilder &builder(const std::string &host, const std::string &type);
    void note(std::string text) { notes_.push_back(std::move(text)); }

    ScanSettings settings_;
    LparLineParser lpar_parser_;
    LparReading lpar_reading_; // the buffers of the line being read
    FiguresSink sink_;
    std::vector<SpanBuilder> builders_;
    std::map<std::pair<std::string, std::string>, size_t> by_key_;
    std::map<std::string, size_t> last_of_host_; // where a failure goes
    std::vector<std::string> notes_;
    bool lost_input_ = false;
};

} // namespace varnok::report

#endif
