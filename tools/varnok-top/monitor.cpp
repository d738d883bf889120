// SPDX-License-Identifier: MIT
#include "monitor.h"

#include "text.h"

namespace varnok::top {

namespace {

// What a run of failures adds to its first one's cause.
std::string run_text(const tool::RecordingEntry &entry) {
    // A single failure needs no addition; a count of 4 reads "and 3 more failures".
    if (entry.count < 2) {
        return {};
    }
    return " (and " + std::to_string(entry.count - 1) + " more failures in a row, up to " +
           tool::stamp_text(entry.last_time) + ")";
}

} // namespace

bool Monitor::tick(bool wait) {
    tool::Taken taken = source_.take(wait);
    // Stored before the early return, because worth_another_try asks about this tick even when it
    // failed.
    failure_ = taken.failure;
    if (!taken.taken()) {
        note_ = taken.failure ? taken.failure->message : std::string("no snapshot");
        return false;
    }
    current_ = std::move(taken.view);
    note_.clear();
    return true;
}

bool Monitor::show(long index) {
    if (index < 0 || static_cast<size_t>(index) >= length()) {
        return false;
    }
    // An empty note tells that the entry's own snapshot is on show, not an older one standing in
    // for a failure.
    if (static_cast<size_t>(index) == position_ && note_.empty() &&
        source_.last_recorded() == position_ && current_) {
        // Shown already: not read again.
        return true;
    }
    // Moves even when the entry turns out to be a failure, so stepping on continues from there.
    position_ = static_cast<size_t>(index);
    tool::Taken taken = source_.take_recorded(position_);
    note_.clear();
    if (!taken.taken()) {
        // As live: the good snapshot before it stays, with the cause.
        note_ = taken.failure->message + run_text(source_.recording()->entries[position_]);
        const std::optional<size_t> good = source_.recording()->snapshot_before(position_);
        if (good && good == source_.last_recorded() && current_) {
            // Shown already: not read again.
            return true;
        }
        // With no good snapshot before the failure, the empty result clears current_ and model()
        // returns nothing.
        taken = good ? source_.take_recorded(*good) : tool::Taken{};
    }
    current_.reset();
    if (taken.taken()) {
        current_ = std::move(taken.view);
    }
    return true;
}

// Looks at every entry and keeps the last match: times 10, 20 and 30 give index 1 for 25, and
// index 0 for 5.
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
