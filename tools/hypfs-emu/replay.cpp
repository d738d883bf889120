// SPDX-License-Identifier: MIT
#include "replay.h"

#include "recorded_entries.h"

namespace hypfs_emu {

namespace {

// The files that show the snapshot: of the z/VM layout for its guests, else
// of its tree.
bool snapshot_entries(const varnok::tool::RecordedSnapshot &snapshot, std::vector<Entry> *out,
                      std::string *error) {
    return snapshot.guests ? recorded_zvm_entries(*snapshot.guests, out, error)
                           : recorded_entries(*snapshot.tree, out, error);
}

} // namespace

std::unique_ptr<Replay> Replay::load(const std::string &path, const ReplayOptions &options,
                                     std::string *error) {
    std::optional<varnok::tool::Recording> recording = varnok::tool::read_recording(path, error);
    if (!recording) {
        return nullptr;
    }
    std::vector<Step> steps;
    std::vector<Entry> entries;
    for (size_t i = 0; i < recording->entries.size(); ++i) {
        if (recording->entries[i].failed) {
            continue;
        }
        const auto snapshot = recording->snapshot(i);
        std::string cause;
        if (!snapshot || !snapshot_entries(*snapshot, &entries, &cause)) {
            *error = path + ":" + std::to_string(recording->entries[i].line) + ": " + cause;
            return nullptr;
        }
        steps.push_back({i, snapshot->stamp()});
    }
    if (steps.empty()) {
        *error = path + ": the recording holds no snapshot";
        return nullptr;
    }
    return std::unique_ptr<Replay>(new Replay(std::move(*recording), std::move(steps), options));
}

bool Replay::next_is_due(int64_t now_us) const {
    // In whole seconds, as the stamps count: a program that refreshes once
    // a second at any point of the second is on time for each step.
    const auto elapsed = static_cast<double>(now_us / 1000000 - started_us_ / 1000000);
    return static_cast<double>(steps_[current_ + 1].stamp - steps_.front().stamp) <=
           elapsed * options_.speed;
}

std::vector<Entry> Replay::entries(size_t step) const {
    std::vector<Entry> out;
    std::string error;
    const auto snapshot = recording_.snapshot(steps_[step].entry);
    // Every snapshot was served once on load: this cannot fail.
    (void)snapshot_entries(*snapshot, &out, &error);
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
