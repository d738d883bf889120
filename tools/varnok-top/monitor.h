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
#include "snapshot.h"
#include "source.h"

namespace varnok::top {

class Monitor {
  public:
    // demo: build a demonstration tree (throws std::system_error when it
    // cannot); else root, or the mount point from the mount table.
    Monitor(bool demo, const std::optional<std::string> &root) : source_(demo, root) {}

    // Takes a snapshot; with wait, a refresh refused as busy is tried again
    // in the next seconds (take.h). On failure the last good snapshot
    // stays, and note() says why there is no newer one.
    bool tick(bool wait);

    // Why the last tick took no snapshot; empty after a good one.
    [[nodiscard]] const std::string &note() const { return note_; }
    [[nodiscard]] const std::string &root() const { return source_.root(); }

    // The model of the current snapshot; nothing before the first.
    [[nodiscard]] std::optional<Model> model(const std::optional<std::string> &type_filter,
                                             const SortOrder &order) const;

  private:
    tool::Source source_;
    tool::Snapshot current_;
    std::string note_;
};

} // namespace varnok::top

#endif
