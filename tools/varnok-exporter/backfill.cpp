// SPDX-License-Identifier: MIT
#include "backfill.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "metrics.h"
#include "recording_reader.h"

namespace varnok::exporter {

namespace {

inline constexpr const char PROGRAM[] = "varnok-exporter";

void report(const std::string &message) {
    (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
}

} // namespace

int backfill(const std::string &path, FILE *out) {
    std::string error;
    const std::optional<tool::Recording> recording = tool::read_recording(path, &error);
    if (!recording) {
        report(error);
        return EXIT_FAILURE;
    }
    if (recording->dropped) {
        report(*recording->dropped);
    }
    BackfillWriter writer;
    size_t out_of_order = 0;
    std::optional<long> last;
    for (size_t i = 0; i < recording->entries.size(); ++i) {
        const tool::RecordingEntry &entry = recording->entries[i];
        if (last && entry.time <= *last) {
            ++out_of_order;
            continue;
        }
        if (entry.failed) {
            writer.add_failure(entry.time);
        } else if (const auto snapshot = recording->snapshot(i); snapshot->tree) {
            writer.add(*snapshot->tree);
        } else {
            writer.add_guests(*snapshot->guests);
        }
        last = entry.time;
    }
    if (out_of_order > 0) {
        report(path + ": " + std::to_string(out_of_order) +
               " entries no later than the one before them left out");
    }
    const std::string text = writer.finish();
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        if (errno != EPIPE) {
            report(std::string("cannot write the output: ") + std::strerror(errno));
        }
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace varnok::exporter
