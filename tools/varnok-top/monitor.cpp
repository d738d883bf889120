// SPDX-License-Identifier: MIT
#include "monitor.h"

namespace varnok::top {

bool Monitor::tick(bool wait) {
    tool::Taken taken = source_.take(wait);
    if (!taken.snapshot) {
        note_ = taken.failure ? taken.failure->message : std::string("no snapshot");
        return false;
    }
    current_ = std::move(taken.snapshot);
    note_.clear();
    return true;
}

std::optional<Model> Monitor::model(const std::optional<std::string> &type_filter,
                                    const SortOrder &order) const {
    if (!current_) {
        return std::nullopt;
    }
    Model model = build_model(*current_, source_.previous(), type_filter);
    sort_model(model, order);
    return model;
}

} // namespace varnok::top
