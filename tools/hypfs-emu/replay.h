// SPDX-License-Identifier: MIT
// Serving a recording: the trees of its snapshots in turn, one step a
// refresh once the step's time has come (docs/RECORDING.md, "Replaying in
// the emulator").
#ifndef HYPFS_EMU_REPLAY_H
#define HYPFS_EMU_REPLAY_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hypfs_emu.h"
#include "recording_reader.h"

namespace hypfs_emu {

struct ReplayOptions {
    double speed = 1.0; // recorded seconds per second
    bool loop = false;  // after the last snapshot, the first again
};

class Replay {
  public:
    // Reads the recording and checks that every snapshot can be served.
    // Nothing, with *error set, when it cannot be read or holds no
    // snapshot; what a cut-off end dropped is in warnings().
    static std::unique_ptr<Replay> load(const std::string &path, const ReplayOptions &options,
                                        std::string *error);

    // The tree to serve at now_us: the mount's (the first snapshot), then a
    // refresh's. Not thread-safe: the emulator calls it under its refresh
    // lock.
    std::vector<Entry> tree_at(int64_t now_us);

    // What a cut-off end dropped and the damage passed over, one line each.
    [[nodiscard]] std::vector<std::string> warnings() const { return recording_.warnings(); }

    // A snapshot of the recording, served by one refresh.
    struct Step {
        size_t entry = 0; // of the recording
        long stamp = 0;
    };

  private:
    Replay(varnok::tool::Recording recording, std::vector<Step> steps, std::vector<Entry> first,
           const ReplayOptions &options)
        : recording_(std::move(recording)), steps_(std::move(steps)), options_(options),
          served_(std::move(first)) {}

    // Whether the next snapshot's time has come at now_us.
    [[nodiscard]] bool next_is_due(int64_t now_us) const;
    // The tree of the step, read from the recording; the tree served last
    // where the file no longer holds the step's snapshot.
    std::vector<Entry> entries(size_t step);

    varnok::tool::Recording recording_;
    std::vector<Step> steps_;
    ReplayOptions options_;
    size_t calls_ = 0;
    size_t current_ = 0;        // into steps_
    int64_t started_us_ = 0;    // when the first refresh served the current round's first snapshot
    std::vector<Entry> served_; // the tree served last
    bool read_failed_ = false;  // a step's snapshot could not be read again (said once)
};

} // namespace hypfs_emu

#endif
