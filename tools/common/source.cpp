// SPDX-License-Identifier: MIT
#include "source.h"

namespace varnok::tool {

Source::Source(bool demo, const std::optional<std::string> &root) {
    if (demo) {
        demo_.emplace();
        root_ = demo_->root();
    } else {
        looked_up_ = !root;
        root_ = root ? *root : default_root();
    }
}

Source::Source(Recording recording) : root_(recording.path), recording_(std::move(recording)) {}

Taken Source::take_recorded(size_t index) {
    Taken taken;
    const Recording &recording = *recording_;
    if (recording.entries.at(index).failed) {
        taken.failure = Diagnosis{Cause::recorded, recording.failure(index).cause};
        return taken;
    }
    std::optional<RecordedSnapshot> snapshot = recording.snapshot(index);
    taken.snapshot = std::move(snapshot->tree);
    // The good snapshot before, as a live tool had it.
    if (last_index_ && *last_index_ + 1 == index) {
        previous_ = std::move(last_);
    } else {
        previous_.reset();
        for (size_t before = index; before-- > 0;) {
            if (!recording.entries[before].failed) {
                previous_ = collect_samples(*recording.snapshot(before)->tree);
                break;
            }
        }
    }
    last_ = collect_samples(*taken.snapshot);
    last_index_ = index;
    return taken;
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
    if (taken.snapshot) {
        previous_ = std::move(last_);
        last_ = collect_samples(*taken.snapshot);
    }
    return taken;
}

} // namespace varnok::tool
