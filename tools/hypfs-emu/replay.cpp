// SPDX-License-Identifier: MIT
#include "replay.h"

#include "recorded_entries.h"

namespace hypfs_emu {

namespace {

inline constexpr double US_PER_S = 1e6;

} // namespace

std::unique_ptr<Replay> Replay::load(const std::string &path, const ReplayOptions &options,
                                     std::string *error) {
    std::optional<varnok::tool::Recording> recording = varnok::tool::read_recording(path, error);
    if (!recording) {
        return nullptr;
    }
    std::vector<size_t> snapshots;
    std::vector<Entry> entries;
    for (size_t i = 0; i < recording->entries.size(); ++i) {
        if (recording->entries[i].failed) {
            continue;
        }
        const auto snapshot = recording->snapshot(i);
        std::string cause;
        if (!snapshot || !recorded_entries(*snapshot->tree, &entries, &cause)) {
            *error = path + ":" + std::to_string(recording->entries[i].line) + ": " + cause;
            return nullptr;
        }
        snapshots.push_back(i);
    }
    if (snapshots.empty()) {
        *error = path + ": the recording holds no snapshot";
        return nullptr;
    }
    return std::unique_ptr<Replay>(
        new Replay(std::move(*recording), std::move(snapshots), options));
}

bool Replay::next_is_due(int64_t now_us) const {
    const auto &first = recording_.entries[snapshots_.front()];
    const auto &next = recording_.entries[snapshots_[current_ + 1]];
    const double replayed_s = static_cast<double>(now_us - started_us_) / US_PER_S * options_.speed;
    return static_cast<double>(next.time - first.time) <= replayed_s;
}

std::vector<Entry> Replay::entries(size_t step) const {
    std::vector<Entry> out;
    std::string error;
    const auto snapshot = recording_.snapshot(snapshots_[step]);
    // Every snapshot was served once on load: this cannot fail.
    (void)recorded_entries(*snapshot->tree, &out, &error);
    return out;
}

std::vector<Entry> Replay::tree_at(int64_t now_us) {
    // The mount shows the first snapshot; the first refresh shows it too
    // and starts the replay's clock.
    if (calls_++ <= 1) {
        started_us_ = now_us;
        return entries(current_);
    }
    if (current_ + 1 == snapshots_.size()) {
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
