// SPDX-License-Identifier: MIT
#include "recording_reader.h"

#include "stop.h"

namespace varnok::tool {

namespace {

// The message about what the end of the file lost; nothing when it lost
// nothing.
std::optional<std::string> dropped_tail(const std::string &path, size_t whole_lines,
                                        size_t tail_bytes, bool cut_short) {
    const std::string after =
        whole_lines == 0 ? "at its start" : "after line " + std::to_string(whole_lines);
    // Leftover bytes come first: a stream that ends early in the middle of a line is told as a
    // lost line, and the message below is left for an end that falls exactly between two lines.
    if (tail_bytes > 0) {
        return path + ": the last line is cut off " + after + " (" + std::to_string(tail_bytes) +
               " bytes without a line end): dropped";
    }
    if (cut_short) {
        return path + ": the compressed stream ends early, " + after + ": no whole line lost";
    }
    return std::nullopt;
}

// "PATH:LINE: what", or without a line "PATH: what".
std::string located(const std::string &path, size_t line, const std::string &what) {
    std::string out = path;
    if (line > 0) {
        out += ":";
        out += std::to_string(line);
    }
    out += ": ";
    out += what;
    return out;
}

} // namespace

// Builds a recording's index line by line, and says what it passes over.
class RecordingIndexer {
  public:
    // Holds a reference, so the recording must stay where it is until end() has been called.
    explicit RecordingIndexer(Recording &recording) : recording_(recording) {}

    // Adds the line, which starts at offset; false, with *error set, when
    // it is not of the format or comes before a header.
    bool add(std::string_view text, uint64_t offset, std::string *error) {
        // Counts every line given, also headers and lines passed over, so that messages and
        // RecordingEntry::line give the line's place in the file, from 1.
        ++number_;
        std::string cause;
        // The index needs only a snapshot's time; read_line() parses the line again when the
        // snapshot itself is asked for.
        std::optional<RecordedLine> line = parse_line(text, &cause, SnapshotRead::stamp);
        // Only text that is no JSON object, and only after a header, is passed over. Any other
        // parse error, or such text as the first line, ends the reading with an error.
        if (!line && !recording_.headers.empty() && cause == NOT_JSON_OBJECT) {
            // The rest of a line a crash cut off, with what was appended.
            if (!bad_lines_) {
                bad_lines_.emplace(number_, number_);
            }
            bad_lines_->second = number_;
            return true;
        }
        // A line that parses, or fails for another reason, ends the run; telling it now keeps the
        // messages in file order.
        say_bad_lines();
        if (line && line->header) {
            // in_run_ stays as it is, so failures on both sides of a header become one entry.
            recording_.headers.push_back(std::move(*line->header));
            return true;
        }
        if (line && recording_.headers.empty()) {
            cause = "no recording: the first line is no header";
        }
        if (!line || recording_.headers.empty()) {
            *error = recording_.path + ":" + std::to_string(number_) + ": " + cause;
            return false;
        }
        add_entry(*line, offset);
        return true;
    }

    // Damage the file's reader passed over, after the lines read so far.
    void damaged(const std::string &what) {
        // Bad lines read before this damage must be told before it, and those after it start a run
        // of their own.
        say_bad_lines();
        say(recording_.path + ": after line " + std::to_string(number_) + ": " + what);
    }

    // At the end: what is left to say.
    void end() { say_bad_lines(); }

    [[nodiscard]] size_t lines() const { return number_; }

  private:
    void add_entry(const RecordedLine &line, uint64_t offset) {
        // A further failure only raises the count and the last time; offset and line stay those of
        // the first, where failures() starts. Snapshot, failure, failure, snapshot give three
        // entries, the middle one with count 2. back() is there because in_run_ is set only once a
        // failure entry was added.
        if (line.failure && in_run_) {
            RecordingEntry &run = recording_.entries.back();
            ++run.count;
            run.last_time = line.failure->time;
            return;
        }
        RecordingEntry entry;
        entry.offset = offset;
        entry.line = number_;
        entry.failed = line.failure.has_value();
        entry.time = entry.failed ? line.failure->time : line.snapshot->stamp;
        entry.last_time = entry.time;
        recording_.entries.push_back(entry);
        in_run_ = entry.failed;
    }

    void say_bad_lines() {
        if (!bad_lines_) {
            return;
        }
        const auto [first, last] = *bad_lines_;
        // Cleared once copied, so that the next line, damage or end() does not tell the same run
        // again.
        bad_lines_.reset();
        say(first == last ? recording_.path + ":" + std::to_string(first) +
                                ": no JSON (a damaged line): passed over"
                          : recording_.path + ": lines " + std::to_string(first) + " to " +
                                std::to_string(last) + ": no JSON (damaged lines): passed over");
    }

    void say(std::string message) {
        // With 23 places of damage, 20 are kept as messages and damage_untold ends at 3, which
        // bounds the memory for a badly damaged file.
        if (recording_.damage.size() < DAMAGE_TOLD) {
            recording_.damage.push_back(std::move(message));
        } else {
            ++recording_.damage_untold;
        }
    }

    Recording &recording_;
    size_t number_ = 0;
    // The last entry is failures, with no snapshot since: a failure goes
    // with them, across headers and damage.
    bool in_run_ = false;
    std::optional<std::pair<size_t, size_t>> bad_lines_; // a run of lines that are no JSON
};

std::vector<std::string> Recording::warnings() const {
    std::vector<std::string> out = damage;
    if (damage_untold > 0) {
        out.push_back(path + ": " + std::to_string(damage_untold) +
                      (damage_untold == 1 ? " more place" : " more places") +
                      " of damage passed over");
    }
    if (dropped) {
        out.push_back(*dropped);
    }
    return out;
}

// Starts at the reader's position, with *number already set to the line expected there. Each line
// passed over raises *number, so on return it names the line found or the one that failed.
std::optional<RecordedLine> Recording::next_line(size_t *number, Within within) const {
    std::string text;
    std::string cause;
    const uint64_t start = reader_ ? reader_->offset() : 0;
    for (;; ++*number) {
        const LineRead read = reader_ ? reader_->next(&text, &cause) : LineRead::failed;
        // Damage just before the line, passed over when it was read first,
        // is met again.
        if (read == LineRead::damage && (within == Within::run || reader_->offset() == start)) {
            // Damage has no line number of its own: this takes back the increment that continue
            // brings.
            --*number;
            continue;
        }
        if (read != LineRead::line) {
            read_error_ = path + ":" + std::to_string(*number) + ": " +
                          (cause.empty() ? "the file is shorter than when it was read" : cause);
            return std::nullopt;
        }
        std::optional<RecordedLine> line = parse_line(text, &cause);
        // These are the lines the indexer steps over between two failures: headers and text that
        // is no JSON object. Both sides must agree, or a run counted there would not be found
        // again here.
        const bool passed_over = line ? line->header.has_value() : cause == NOT_JSON_OBJECT;
        if (passed_over && within == Within::run) {
            continue;
        }
        // At an entry's own offset the index saw a snapshot or a failure, so a header or a line
        // that does not parse means other content now.
        if (!line || line->header) {
            read_error_ =
                path + ":" + std::to_string(*number) + ": the line changed since it was read";
            return std::nullopt;
        }
        return line;
    }
}

// An index past the end throws from at(). The error is cleared first, so that after a good read
// read_error() is empty.
std::optional<RecordedLine> Recording::read_line(size_t index) const {
    const RecordingEntry &entry = entries.at(index);
    read_error_.clear();
    std::string cause;
    if (!reader_ || !reader_->seek(entry.offset, &cause)) {
        read_error_ = path + ":" + std::to_string(entry.line) + ": " +
                      (cause.empty() ? "the file is shorter than when it was read" : cause);
        return std::nullopt;
    }
    size_t number = entry.line;
    std::optional<RecordedLine> line = next_line(&number, Within::entry);
    // The kind must still match the index; failure() relies on this when it takes the line's
    // failure without a check.
    if (line && line->failure.has_value() != entry.failed) {
        read_error_ =
            path + ":" + std::to_string(entry.line) + ": the line changed since it was read";
        return std::nullopt;
    }
    return line;
}

std::optional<size_t> Recording::snapshot_before(size_t index) const {
    // Failures in a row are one entry: a snapshot is at most two back.
    for (size_t before = index; before-- > 0;) {
        if (!entries[before].failed) {
            return before;
        }
    }
    return std::nullopt;
}

std::optional<View> Recording::snapshot(size_t index) const {
    if (entries.at(index).failed) {
        // An empty read_error() tells the caller that the entry is a failure, not that reading
        // went wrong.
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
    // When the line of a failure entry cannot be read, the caller still gets a failure to show:
    // the entry's time with the read error as its cause.
    return line ? *line->failure : RecordedFailure{entries.at(index).time, read_error_};
}

// The lines are read one after another from the shared reader, so each must not read from this
// recording itself: that would move the reader away from the run.
bool Recording::failures(size_t index,
                         const std::function<bool(const RecordedFailure &)> &each) const {
    const RecordingEntry &entry = entries.at(index);
    if (!entry.failed) {
        read_error_.clear();
        return false;
    }
    std::optional<RecordedLine> line = read_line(index);
    size_t number = entry.line;
    for (size_t i = 0; line; ++i) {
        if (!line->failure) {
            read_error_ =
                path + ":" + std::to_string(number) + ": the line changed since it was read";
            return false;
        }
        if (!each(*line->failure)) {
            // read_error_ is still empty here, which tells a stop by the caller from a failed
            // read.
            return false;
        }
        // Stops by count without reading on, so that what follows the run cannot make it fail.
        if (i + 1 == entry.count) {
            return true;
        }
        ++number;
        line = next_line(&number, Within::run);
    }
    return false;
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
    RecordingIndexer indexer(recording);
    std::string text;
    for (;;) {
        // Taken before next() moves the reader on: this is where the line starts, and what
        // read_line() later seeks to.
        const uint64_t offset = reader->offset();
        const LineRead read = reader->next(&text, &cause);
        if (read == LineRead::line && !indexer.add(text, offset, error)) {
            return std::nullopt;
        }
        if (read == LineRead::damage && recording.headers.empty()) {
            // No recording starts so.
            *error = located(path, indexer.lines() + 1, "no recording: " + cause);
            return std::nullopt;
        }
        if (read == LineRead::damage) {
            indexer.damaged(cause);
        }
        if (read == LineRead::failed) {
            *error = located(path, 0, cause);
            return std::nullopt;
        }
        if (read == LineRead::end) {
            break;
        }
    }
    // A run of bad lines at the very end has no later line to make it told.
    indexer.end();
    recording.dropped =
        dropped_tail(path, indexer.lines(), reader->tail_bytes(), reader->cut_short());
    // Only a file without a whole line gets here: a first line that is no header, or damage before
    // one, has already returned.
    if (recording.headers.empty()) {
        *error = path + ": no recording: it holds no whole line";
        return std::nullopt;
    }
    // The open reader goes along with the recording for later reads, and only after its tail has
    // been asked for above.
    recording.reader_ = std::move(reader);
    return recording;
}

} // namespace varnok::tool
