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
