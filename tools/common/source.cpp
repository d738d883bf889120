// SPDX-License-Identifier: MIT
#include "source.h"

namespace varnok::tool {

Source::Source(bool demo, const std::optional<std::string> &root, Counters counters)
    : counters_(counters) {
    if (demo) {
        demo_.emplace();
        root_ = demo_->root();
    } else {
        // Set only when the caller named no root, so that take_snapshot() is told that the path
        // was looked up here.
        looked_up_ = !root;
        root_ = root ? *root : default_root();
    }
}

Source::Source(Recording recording) : root_(recording.path), recording_(std::move(recording)) {}

Taken Source::take_recorded(size_t index) {
    Taken taken;
    const Recording &recording = *recording_;
    // Returns with last_ untouched, so a snapshot after failures is still compared with the good
    // one before them.
    if (recording.entries.at(index).failed) {
        taken.failure = Diagnosis{Cause::recorded, recording.failure(index).cause};
        return taken;
    }
    // The good snapshot before, as a live tool had it: kept from the last
    // call, else read before this one, so that the file is read forward.
    const std::optional<size_t> before = recording.snapshot_before(index);
    std::optional<Samples> previous;
    // Going from entry 4 to 5, both snapshots, reuses the samples kept from 4; a jump to 9 reads 8
    // first and then 9.
    if (before && before == last_index_) {
        previous = std::move(last_);
    } else if (before) {
        previous = recorded_samples(*before);
    }
    std::optional<View> snapshot = recording.snapshot(index);
    // Cleared before the outcome is known, so that a failed read leaves no samples under an index
    // they do not belong to.
    last_.reset();
    last_index_.reset();
    if (!snapshot) {
        previous_.reset();
        taken.failure = Diagnosis{Cause::recorded, recording.read_error()};
        return taken;
    }
    previous_ = std::move(previous);
    taken.view = std::move(*snapshot);
    last_ = collect_samples(taken.view);
    last_index_ = index;
    return taken;
}

std::optional<Samples> Source::recorded_samples(size_t index) const {
    const std::optional<View> snapshot = recording_->snapshot(index);
    if (!snapshot) {
        return std::nullopt;
    }
    return collect_samples(*snapshot);
}

Taken Source::take(bool wait) {
    if (demo_) {
        demo_->advance();
    }
    TakeOptions options;
    options.wait = wait;
    options.looked_up = looked_up_;
    options.demo = demo_.has_value();
    Taken taken = take_snapshot(root_, options);
    // A failed take changes neither set of samples, so the next good one is compared with the last
    // good one.
    if (taken.taken() && counters_ == Counters::kept) {
        // Must come before the next line, which overwrites last_.
        previous_ = std::move(last_);
        last_ = collect_samples(taken.view);
    }
    return taken;
}

} // namespace varnok::tool
