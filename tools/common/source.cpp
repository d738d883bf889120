// SPDX-License-Identifier: MIT
#include "source.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace varnok::tool {

namespace {

bool zvm_layout(const std::string &root) {
    std::ifstream file(root + "/hyp/type");
    std::string type;
    return std::getline(file, type) && type == ZVM_TYPE;
}

} // namespace

Source::Source(bool demo, const std::optional<std::string> &root) {
    if (demo) {
        demo_.emplace();
        root_ = demo_->root();
    } else {
        looked_up_ = !root;
        root_ = root ? *root : default_root();
    }
    zvm_ = zvm_layout(root_);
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
    taken.zvm = std::move(snapshot->guests);
    // The good snapshot before, as a live tool had it.
    if (last_index_ && *last_index_ + 1 == index) {
        previous_ = std::move(last_);
    } else {
        previous_.reset();
        for (size_t before = index; before-- > 0;) {
            if (!recording.entries[before].failed) {
                const std::optional<RecordedSnapshot> earlier = recording.snapshot(before);
                previous_ = earlier->guests ? collect_samples(*earlier->guests)
                                            : collect_samples(*earlier->tree);
                break;
            }
        }
    }
    last_ = taken.zvm ? collect_samples(*taken.zvm) : collect_samples(*taken.snapshot);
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
    options.zvm = zvm_;
    Taken taken = take_snapshot(root_, options);
    // The layout changed (or was misread): once more with the other call,
    // in the next second's turn.
    bool other_layout = zvm_ && taken.error == EMEDIUMTYPE;
    if (taken.snapshot) {
        other_layout = std::strcmp(taken.snapshot->name, ZVM_TYPE) == 0;
    }
    if (other_layout) {
        zvm_ = !zvm_;
        options.zvm = zvm_;
        const int attempts = taken.attempts;
        taken = take_snapshot(root_, options);
        taken.attempts += attempts;
    }
    if (taken.taken()) {
        previous_ = std::move(last_);
        last_ = taken.zvm ? collect_samples(*taken.zvm) : collect_samples(*taken.snapshot);
    }
    return taken;
}

} // namespace varnok::tool
