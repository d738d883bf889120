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

bool Monitor::show(long index) {
    if (index < 0 || static_cast<size_t>(index) >= length()) {
        return false;
    }
    position_ = static_cast<size_t>(index);
    tool::Taken taken = source_.take_recorded(position_);
    if (!taken.snapshot) {
        // As live: the good snapshot before it stays, with the cause.
        note_ = taken.failure->message;
        current_.reset();
        for (size_t before = position_; before-- > 0;) {
            if (!source_.recording()->entries[before].failed) {
                current_ = std::move(source_.take_recorded(before).snapshot);
                break;
            }
        }
        return true;
    }
    current_ = std::move(taken.snapshot);
    note_.clear();
    return true;
}

size_t Monitor::index_at(long time) const {
    size_t found = 0;
    for (size_t i = 0; i < length(); ++i) {
        if (time_of(i) <= time) {
            found = i;
        }
    }
    return found;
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
