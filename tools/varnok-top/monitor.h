// SPDX-License-Identifier: MIT
// Takes varnok-top's snapshots, one per tick, from ROOT or the
// demonstration tree, and keeps the last good one with the counters of the
// one before it. All calls of the library go through here, from the one
// thread that runs the program, so they never overlap.
#ifndef VARNOK_TOP_MONITOR_H
#define VARNOK_TOP_MONITOR_H

#include <ctime>
#include <optional>
#include <string>

#include "demo.h"
#include "model.h"
#include "snapshot.h"

namespace varnok::top {

class Monitor {
  public:
    // demo: build a demonstration tree (throws std::system_error when it
    // cannot); else root, or the mount point from the mount table.
    Monitor(bool demo, const std::optional<std::string> &root);

    // Takes a snapshot; with wait, a refresh refused as busy is tried again
    // in the next seconds (take.h). On failure the last good snapshot
    // stays, and note() says why there is no newer one. The demonstration's
    // counters move on before every snapshot.
    bool tick(bool wait);

    // The counters of the good snapshot before the current one.
    [[nodiscard]] const Counters *previous() const { return previous_ ? &*previous_ : nullptr; }
    // Why the last tick took no snapshot; empty after a good one.
    [[nodiscard]] const std::string &note() const { return note_; }
    [[nodiscard]] const std::string &root() const { return root_; }

    // The model of the current snapshot; nothing before the first.
    [[nodiscard]] std::optional<Model> model(const std::optional<std::string> &type_filter,
                                             const SortOrder &order) const;

  private:
    std::optional<tool::DemoTree> demo_;
    std::string root_;
    tool::Snapshot current_;
    std::optional<Counters> previous_;
    std::string note_;
    bool looked_up_ = false;
};

} // namespace varnok::top

#endif
