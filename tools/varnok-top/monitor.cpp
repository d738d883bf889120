// SPDX-License-Identifier: MIT
#include "monitor.h"

#include "take.h"

namespace varnok::top {

Monitor::Monitor(bool demo, const std::optional<std::string> &root) {
    if (demo) {
        demo_.emplace();
        root_ = demo_->root();
    } else {
        looked_up_ = !root;
        root_ = root ? *root : tool::default_root();
    }
}

bool Monitor::tick(bool wait) {
    if (demo_) {
        demo_->advance();
    }
    tool::TakeOptions options;
    options.wait = wait;
    options.looked_up = looked_up_;
    options.demo = demo_.has_value();
    tool::Taken taken = tool::take_snapshot(root_, options);
    if (!taken.snapshot) {
        note_ = taken.failure ? taken.failure->message : std::string("no snapshot");
        return false;
    }
    tool::Snapshot snapshot = std::move(taken.snapshot);
    if (current_) {
        previous_ = collect_counters(*current_);
    }
    current_ = std::move(snapshot);
    note_.clear();
    return true;
}

std::optional<Model> Monitor::model(const std::optional<std::string> &type_filter,
                                    const SortOrder &order) const {
    if (!current_) {
        return std::nullopt;
    }
    Model model = build_model(*current_, previous(), type_filter);
    sort_model(model, order);
    return model;
}

} // namespace varnok::top
