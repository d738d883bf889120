// SPDX-License-Identifier: MIT
// Where a tool's snapshots come from: the demonstration tree, a given ROOT
// or the one the mount table names. The one place that takes them, with the
// retries and turn-taking of take.h, and that keeps what the shares of the
// next one are measured against.
#ifndef VARNOK_TOOL_SOURCE_H
#define VARNOK_TOOL_SOURCE_H

#include <optional>
#include <string>

#include "demo.h"
#include "recording_reader.h"
#include "shares.h"
#include "take.h"

namespace varnok::tool {

// Whether a source keeps the counters of its last two snapshots for the
// shares (previous(), shares()); a program that shows no shares keeps none.
enum class Counters { kept, none };

class Source {
  public:
    // demo: builds a demonstration tree (throws std::system_error when it
    // cannot; install the stop handling first); else root, or the mount
    // point from the mount table.
    Source(bool demo, const std::optional<std::string> &root, Counters counters = Counters::kept);
    // The snapshots of a recording instead, taken by their position in it
    // (take_recorded); root() is the recording's path.
    explicit Source(Recording recording);

    [[nodiscard]] const std::string &root() const { return root_; }
    [[nodiscard]] bool demo() const { return demo_.has_value(); }

    // Takes a snapshot now (the demonstration's counters move on first):
    // its view (take_snapshot). wait: a failure that may pass is tried
    // again in the next seconds. Calls must not overlap.
    Taken take(bool wait = true);

    // The recording's entry at index (below recording()->entries.size()):
    // its snapshot, or its failure with the recorded cause (or why the
    // file no longer gives it). previous() is
    // then the good snapshot before it in the recording, so its shares are
    // those a live tool had between the two.
    Taken take_recorded(size_t index);
    [[nodiscard]] const Recording *recording() const { return recording_ ? &*recording_ : nullptr; }
    // The entry of the recording that the last good take_recorded() took.
    [[nodiscard]] std::optional<size_t> last_recorded() const { return last_index_; }

    // The counters of the good snapshot before the last good one, nullptr
    // until two were taken and always with Counters::none; and the rule
    // for the last one's shares: over the interval since that one, or over
    // online time for the first.
    [[nodiscard]] const Samples *previous() const { return previous_ ? &*previous_ : nullptr; }
    [[nodiscard]] ShareRule shares(long stamp) const { return ShareRule(previous(), stamp); }

  private:
    // The counters of the recording's snapshot at index; nothing where the
    // file no longer gives it.
    [[nodiscard]] std::optional<Samples> recorded_samples(size_t index) const;

    std::optional<DemoTree> demo_;
    std::string root_;
    bool looked_up_ = false;
    Counters counters_ = Counters::kept;
    std::optional<Samples> last_;
    std::optional<Samples> previous_;
    std::optional<Recording> recording_;
    std::optional<size_t> last_index_; // of the recording, where last_ is from
};

} // namespace varnok::tool

#endif
