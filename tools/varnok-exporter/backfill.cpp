// SPDX-License-Identifier: MIT
#include "backfill.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "backfill_writer.h"
#include "recording_reader.h"
#include "spool_file.h"

namespace varnok::exporter {

namespace {

inline constexpr const char PROGRAM[] = "varnok-exporter";

// A family's lines are put aside once they reach this size.
inline constexpr size_t SPOOL_BYTES = size_t{64} << 10;

void report(const std::string &message) {
    (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
}

// The families' lines as they come, each family's in a temporary file of
// its own, so that what is held is about a snapshot's lines however long
// the recording.
class SpooledFamilies {
  public:
    // Puts aside what the writer holds of each family past SPOOL_BYTES.
    void put_aside(BackfillWriter &writer) {
        for (size_t i = 0; i < spools_.size(); ++i) {
            std::string &lines = writer.lines(i);
            if (lines.size() >= SPOOL_BYTES) {
                spools_[i].append(lines);
                lines.clear();
            }
        }
    }

    // Writes the output whole: each family's lines put aside, then what the
    // writer holds of it. False with errno set where writing failed.
    bool write(BackfillWriter &writer, FILE *out) const {
        for (size_t i = 0; i < spools_.size(); ++i) {
            const std::string &lines = writer.lines(i);
            if (!spools_[i].copy_to(out) ||
                std::fwrite(lines.data(), 1, lines.size(), out) != lines.size()) {
                return false;
            }
        }
        const std::string_view end = BackfillWriter::end_of_output();
        return std::fwrite(end.data(), 1, end.size(), out) == end.size() && std::fflush(out) == 0;
    }

  private:
    std::vector<SpoolFile> spools_ = std::vector<SpoolFile>(BackfillWriter::family_count());
};

// Adds every entry of the recording in time order, putting the lines
// aside as they grow; false where a snapshot could not be read again.
bool add_entries(const tool::Recording &recording, BackfillWriter &writer,
                 SpooledFamilies &spooled) {
    size_t out_of_order = 0;
    std::optional<long> last;
    // Whether an entry at time comes after the one before it.
    const auto in_order = [&](long time) {
        if (last && time <= *last) {
            ++out_of_order;
            return false;
        }
        last = time;
        return true;
    };
    const auto add_failure = [&](const tool::RecordedFailure &failure) {
        if (in_order(failure.time)) {
            writer.add_failure(failure.time);
            spooled.put_aside(writer);
        }
        return true;
    };
    for (size_t i = 0; i < recording.entries.size(); ++i) {
        const tool::RecordingEntry &entry = recording.entries[i];
        if (entry.failed) {
            // A run of failures, each at its time.
            if (!recording.failures(i, add_failure)) {
                report(recording.read_error());
                return false;
            }
            continue;
        }
        if (!in_order(entry.time)) {
            continue;
        }
        if (const auto snapshot = recording.snapshot(i); !snapshot) {
            report(recording.read_error());
            return false;
        } else {
            writer.add(*snapshot);
        }
        spooled.put_aside(writer);
    }
    if (out_of_order > 0) {
        report(recording.path + ": " + std::to_string(out_of_order) +
               (out_of_order == 1 ? " entry no later than the one before it left out"
                                  : " entries no later than the one before them left out"));
    }
    return true;
}

} // namespace

int backfill(const std::string &path, const TargetLabels &labels, FILE *out) {
    std::string error;
    const std::optional<tool::Recording> recording = tool::read_recording(path, &error);
    if (!recording) {
        report(error);
        return EXIT_FAILURE;
    }
    for (const std::string &warning : recording->warnings()) {
        report(warning);
    }
    try {
        // The first part's host: a recording is of one machine.
        const std::string &host = recording->headers.front().host;
        BackfillWriter writer(render_target_labels(labels, host));
        SpooledFamilies spooled;
        if (!add_entries(*recording, writer, spooled)) {
            return EXIT_FAILURE;
        }
        if (!spooled.write(writer, out)) {
            if (errno != EPIPE) {
                report(std::string("cannot write the output: ") + std::strerror(errno));
            }
            return EXIT_FAILURE;
        }
    } catch (const std::system_error &failure) {
        report(failure.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace varnok::exporter
