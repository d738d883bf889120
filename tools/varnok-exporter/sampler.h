// SPDX-License-Identifier: MIT
// Snapshots of one root, with the figures about them. Not thread-safe: the
// library's calls must not overlap, so one caller at a time.
#ifndef VARNOK_EXPORTER_SAMPLER_H
#define VARNOK_EXPORTER_SAMPLER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "metrics.h"
#include "source.h"
#include "status.h"
#include "walk_thread.h"

namespace varnok::exporter {

struct Sample {
    SharedTree tree;    // none when the snapshot failed
    Status status;      // the figures after this attempt
    long last_call = 0; // the second in which the library was last called
};

class Sampler {
  public:
    // The snapshots of the demonstration tree, root or the mount table's
    // (tool::Source); install the stop handling first, and construct it
    // before any socket is opened (see WalkThread). Throws
    // std::system_error when the demonstration tree cannot be built or no
    // thread started.
    Sampler(bool demo, const std::optional<std::string> &root)
        : source_(demo, root, tool::Counters::none) {}

    [[nodiscard]] const std::string &root() const { return source_.root(); }

    // Takes a snapshot now. A failure that may pass (busy, changed while
    // read) is retried in the next seconds, a few times.
    Sample take();

  private:
    tool::Source source_;
    // Takes the snapshots; started after the source has opened what it
    // holds.
    WalkThread walker_;
    Status status_;
    bool failing_ = false;
};

} // namespace varnok::exporter

#endif
