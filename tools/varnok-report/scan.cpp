// SPDX-License-Identifier: MIT
#include "scan.h"

#include "compressed_file.h"
#include "recording_lines.h"

#include <string_view>
#include <utility>

namespace varnok::report {

namespace {

// Bad lines of a file said one by one; more are counted.
inline constexpr size_t NOTED_LINES = 5;

} // namespace

// Streams recordings line by line into one SpanBuilder per pair of host and hypervisor type.
// read_file() counts the lines and passes each to read_line(), which tries the fast LPAR path
// first and falls back to the shared parser. A header sets the host in FileState, which lives for
// one file, so each file needs its own header before its snapshots. Builders, notes and the
// lost-input flag live in the Scanner and carry over from file to file. finish() comes after the
// last file, as it takes the spans out of the builders.
struct Scanner::FileState {
    std::string path;
    size_t number = 0;
    std::optional<std::string> host; // of the part being read
    size_t bad_lines = 0;
};

SpanBuilder &Scanner::builder(const std::string &host, const std::string &type) {
    // The map holds indexes, not pointers, because builders_ may move its elements as it grows.
    // For the same reason the returned reference holds only until the next call.
    const auto key = std::make_pair(host, type);
    auto found = by_key_.find(key);
    if (found == by_key_.end()) {
        found = by_key_.emplace(key, builders_.size()).first;
        builders_.emplace_back(host, type, settings_.span, sink_);
    }
    last_of_host_[host] = found->second;
    return builders_[found->second];
}

void Scanner::stamp_went_back(const FileState &file, const Span &span, long time) {
    // Said in full for the first such snapshot of a span; finish() gives the total when there are
    // more.
    if (span.stamps_back == 1) {
        note(file.path + ":" + std::to_string(file.number) + ": the stamp goes back from " +
             std::to_string(span.last) + " to " + std::to_string(time) +
             ": such snapshots are left out");
    }
}

bool Scanner::read_lpar_line(FileState &file, std::string &text) {
    static constexpr std::string_view SNAPSHOT = "{\"stamp\":";
    // The prefix is a cheap test that spares other lines the parser. Without a host the line is
    // left to read_line(), which reports the missing header.
    if (!file.host || text.compare(0, SNAPSHOT.size(), SNAPSHOT) != 0) {
        return false;
    }
    if (!lpar_parser_.parse(text, lpar_reading_)) {
        return false;
    }
    const long time = lpar_reading_.stamp;
    // Both ends belong to the span: with 100 and 200, stamps 100 and 200 count and 201 does not. A
    // line outside is still taken, so true keeps it from being parsed again.
    if ((settings_.from && time < *settings_.from) || (settings_.to && time > *settings_.to)) {
        return true;
    }
    SpanBuilder &span = builder(*file.host, lpar_reading_.type);
    // The span hands back the reading before, whose buffers the next line
    // fills.
    if (!span.snapshot(lpar_reading_)) {
        stamp_went_back(file, span.span(), time);
    }
    return true;
}

void Scanner::read_line(FileState &file, std::string &text) {
    if (read_lpar_line(file, text)) {
        return;
    }
    std::string cause;
    std::optional<tool::RecordedLine> line = tool::parse_line(text, &cause);
    const std::string where = file.path + ":" + std::to_string(file.number);
    // A sound line before any header has no host to be counted under, so it is treated as a bad
    // line.
    const bool headless = line && !line->header && !file.host;
    if (headless) {
        cause = "no recording: the first line is no header";
    }
    if (!line || headless) {
        lost_input_ = true;
        // The fifth bad line is still noted, the sixth only counted; with 8, read_file() adds "3
        // more lines left out".
        if (++file.bad_lines <= NOTED_LINES) {
            note(where + ": " + cause + ": left out");
        }
        return;
    }
    if (line->header) {
        // A repeated header of the same host, as when a recorder starts again, passes without a
        // note.
        if (file.host && *file.host != line->header->host) {
            note(where + ": a part recorded on " + line->header->host + " follows one of " +
                 *file.host + ": reported apart");
        }
        file.host = line->header->host;
        return;
    }
    // Headers have returned above, so the line is either a failure or a snapshot, and each has its
    // own time.
    const long time = line->failure ? line->failure->time : line->snapshot->stamp;
    if ((settings_.from && time < *settings_.from) || (settings_.to && time > *settings_.to)) {
        return;
    }
    if (line->failure) {
        // A failure is looked up by host alone, so it goes to the builder that host used last.
        // With no snapshot of the host taken yet there is none, and the failure is not counted.
        const auto last = last_of_host_.find(*file.host);
        if (last != last_of_host_.end()) {
            builders_[last->second].failure();
        }
        return;
    }
    SpanBuilder &span = builder(*file.host, line->snapshot->top().name);
    if (!span.snapshot(*line->snapshot)) {
        stamp_went_back(file, span.span(), time);
    }
}

namespace {

// What a reader passed over after the line it read last.
std::string damage_note(const std::string &path, size_t line, const std::string &what) {
    std::string out = path;
    out += ": after line ";
    out += std::to_string(line);
    out += ": ";
    out += what;
    return out;
}

} // namespace

void Scanner::read_file(const std::string &path) {
    std::string error;
    std::optional<tool::LineReader> reader = tool::LineReader::open(path, &error, true);
    if (!reader) {
        lost_input_ = true;
        note(path + ": " + error);
        return;
    }
    FileState file;
    file.path = path;
    std::string text;
    tool::LineRead read = tool::LineRead::line;
    while ((read = reader->next(&text, &error)) != tool::LineRead::end &&
           read != tool::LineRead::failed) {
        if (read == tool::LineRead::damage) {
            // Passed over: the reader goes on at the next whole line.
            note(damage_note(path, file.number, error));
            continue;
        }
        // Damaged stretches do not advance the number, so it counts only the lines handed over.
        ++file.number;
        read_line(file, text);
    }
    const bool failed = read == tool::LineRead::failed;
    if (file.bad_lines > NOTED_LINES) {
        note(path + ": " + std::to_string(file.bad_lines - NOTED_LINES) + " more lines left out");
    }
    const std::string after =
        file.number == 0 ? "at its start" : "after line " + std::to_string(file.number);
    // Only one ending is noted, the gravest first: a read failure, then a line cut off, then a
    // compressed stream that stops early. Of these only the failure marks input as lost.
    if (failed) {
        lost_input_ = true;
        note(path + ": " + error + ", " + after + ": the rest is left out");
    } else if (reader->tail_bytes() > 0) {
        note(path + ": the last line is cut off " + after + " (" +
             std::to_string(reader->tail_bytes()) + " bytes without a line end): left out");
    } else if (reader->cut_short()) {
        note(path + ": the compressed stream ends early, " + after + ": no whole line lost");
    }
    // A file with a cut-off line or a read error has had its note already and is not called empty.
    if (file.number == 0 && reader->tail_bytes() == 0 && !failed) {
        note(path + ": empty");
    }
}

std::vector<Span> Scanner::finish() {
    std::vector<Span> spans;
    for (SpanBuilder &builder : builders_) {
        builder.finish();
        Span span = builder.take_span();
        // A single one was already noted with its file and line.
        if (span.stamps_back > 1) {
            note(span.host + ": " + std::to_string(span.stamps_back) +
                 " snapshots whose stamps go back are left out");
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

} // namespace varnok::report
