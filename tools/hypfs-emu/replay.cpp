// SPDX-License-Identifier: MIT
#include "replay.h"

#include <cstdio>

#include "checked_time.h"
#include "recorded_entries.h"

namespace hypfs_emu {

std::unique_ptr<Replay> Replay::load(const std::string &path, const ReplayOptions &options,
                                     std::string *error) {
    std::optional<varnok::tool::Recording> recording = varnok::tool::read_recording(path, error);
    if (!recording) {
        return nullptr;
    }
    std::vector<Step> steps;
    std::vector<Entry> entries;
    std::vector<Entry> first; // served until a step is read again
    for (size_t i = 0; i < recording->entries.size(); ++i) {
        if (recording->entries[i].failed) {
            continue;
        }
        const auto snapshot = recording->snapshot(i);
        std::string cause = snapshot ? "" : recording->read_error();
        if (!snapshot || !recorded_entries(*snapshot, &entries, &cause)) {
            *error = path + ":" + std::to_string(recording->entries[i].line) + ": " + cause;
            return nullptr;
        }
        if (steps.empty()) {
            first = entries;
        }
        steps.push_back({i, snapshot->stamp});
    }
    if (steps.empty()) {
        *error = path + ": the recording holds no snapshot";
        return nullptr;
    }
    return std::unique_ptr<Replay>(
        new Replay(std::move(*recording), std::move(steps), std::move(first), options));
}

bool Replay::next_is_due(int64_t now_us) const {
    // In whole seconds, as the stamps count: a program that refreshes once
    // a second at any point of the second is on time for each step.
    const auto elapsed = static_cast<double>(now_us / 1000000 - started_us_ / 1000000);
    // Stamps lie from 1970 to 9999, so that their difference fits; one that
    // did not would be due at once.
    const std::optional<long> recorded =
        varnok::tool::seconds_between(steps_[current_ + 1].stamp, steps_.front().stamp);
    return !recorded || static_cast<double>(*recorded) <= elapsed * options_.speed;
}

std::vector<Entry> Replay::entries(size_t step) {
    std::vector<Entry> out;
    std::string error;
    const auto snapshot = recording_.snapshot(steps_[step].entry);
    // Every snapshot was served once on load, but the file is read again
    // for each step: one changed since then keeps the tree last served.
    if (!snapshot || !recorded_entries(*snapshot, &out, &error)) {
        if (!read_failed_) {
            read_failed_ = true;
            const std::string cause =
                snapshot ? "line " + std::to_string(recording_.entries[steps_[step].entry].line) +
                               " of the recording: " + error
                         : recording_.read_error();
            fprintf(stderr, "hypfs-emu: %s; the tree stays as it was\n", cause.c_str());
        }
        return served_;
    }
    served_ = out;
    return out;
}

std::vector<Entry> Replay::tree_at(int64_t now_us) {
    // The mount shows the first snapshot; the first refresh shows it too
    // and starts the replay's clock.
    if (calls_++ <= 1) {
        started_us_ = now_us;
        return entries(current_);
    }
    if (current_ + 1 == steps_.size()) {
        if (options_.loop) {
            current_ = 0;
            started_us_ = now_us;
        }
    } else if (next_is_due(now_us)) {
        ++current_;
    }
    return entries(current_);
}

} // namespace hypfs_emu
