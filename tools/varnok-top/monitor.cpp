// SPDX-License-Identifier: MIT
#include "monitor.h"

#include "diagnose.h"
#include "text.h"

namespace varnok::top {

Monitor::Monitor(bool demo, const std::optional<std::string> &root) {
    if (demo) {
        demo_.emplace();
        root_ = demo_->root();
    } else {
        root_ = root ? *root : std::string(get_hypervisor_rootpath());
    }
}

bool Monitor::tick() {
    if (demo_ && !first_) {
        demo_->advance();
    }
    first_ = false;
    tool::Snapshot snapshot(get_hypervisor_info(root_.c_str()));
    if (!snapshot) {
        note_ = tool::diagnose_failure(root_);
        return false;
    }
    if (demo_) {
        tool::mark_demo_hypervisor(*snapshot);
    }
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
