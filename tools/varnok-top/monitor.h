// SPDX-License-Identifier: MIT
// varnok-top's snapshots, one per tick, from the tools' source (source.h):
// the last good one, with the counters of the one before it. All calls of
// the library go through here, from the one thread that runs the program,
// so they never overlap.
#ifndef VARNOK_TOP_MONITOR_H
#define VARNOK_TOP_MONITOR_H

#include <optional>
#include <string>

#include "model.h"
#include "source.h"

namespace varnok::top {

class Monitor {
  public:
    // demo: build a demonstration tree (throws std::system_error when it
    // cannot); else root, or the mount point from the mount table.
    Monitor(bool demo, const std::optional<std::string> &root) : source_(demo, root) {}
    // Replays a recording: its snapshots by position (show).
    explicit Monitor(tool::Recording recording) : source_(std::move(recording)) {}

    // Takes a snapshot; with wait, a refresh refused as busy is tried again
    // in the next seconds (take.h). On failure the last good snapshot
    // stays, and note() says why there is no newer one.
    bool tick(bool wait);

    // Replaying: shows the recording's entry at index, clamped to the
    // recording (a recorded failure keeps the last good snapshot, with its
    // cause as the note). False when index lies outside the recording.
    bool show(long index);
    [[nodiscard]] bool replaying() const { return source_.recording() != nullptr; }
    [[nodiscard]] size_t position() const { return position_; }
    [[nodiscard]] size_t length() const { return source_.recording()->entries.size(); }
    // The recorded time of the entry at index (a stamp or a failure's time).
    [[nodiscard]] long time_of(size_t index) const {
        return source_.recording()->entries.at(index).time;
    }
    // The last entry recorded at time or before (the first when none is).
    [[nodiscard]] size_t index_at(long time) const;

    // Why the last tick took no snapshot; empty after a good one.
    [[nodiscard]] const std::string &note() const { return note_; }
    // Whether the last tick, the attempts-th try, failed for a cause that
    // may pass and is worth another try (take.h).
    [[nodiscard]] bool worth_another_try(int attempts) const {
        return failure_ && tool::worth_another_try(*failure_, attempts);
    }
    [[nodiscard]] const std::string &root() const { return source_.root(); }

    // The model of the current snapshot; nothing before the first.
    [[nodiscard]] std::optional<Model> model(const std::optional<std::string> &type_filter,
                                             const SortOrder &order) const;

  private:
    tool::Source source_;
    std::optional<tool::View> current_;
    std::string note_;
    std::optional<tool::Diagnosis> failure_; // of the last tick
    size_t position_ = 0;                    // replaying: of the entry shown
};

} // namespace varnok::top

#endif
