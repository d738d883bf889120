// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "take.h"

namespace varnok::exporter {

Sampler::Sampler(const Source &source) {
    if (source.demo) {
        demo_.emplace();
        root_ = demo_->root();
    } else if (source.root) {
        root_ = *source.root;
    } else {
        root_ = tool::default_root();
        looked_up_ = true;
    }
}

Sample Sampler::take() {
    const auto start = std::chrono::steady_clock::now();
    if (demo_) {
        demo_->advance();
    }
    tool::TakeOptions options;
    options.looked_up = looked_up_;
    options.demo = demo_.has_value();
    tool::Taken taken = tool::take_snapshot(root_, options);
    Sample sample;
    // Retries come in the seconds after the start, the last in this one.
    sample.last_call = static_cast<long>(std::time(nullptr));
    status_.attempts += static_cast<uint64_t>(taken.attempts);
    status_.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    status_.success = taken.snapshot != nullptr;
    if (taken.snapshot) {
        sample.tree = SharedTree(taken.snapshot.release(), tool::SnapshotRelease());
    } else {
        ++status_.failures[static_cast<size_t>(taken.failure->cause)];
    }
    // A change between success and failure is reported, not every failure,
    // so that a long outage does not flood the log.
    if (!status_.success && !failing_) {
        (void)std::fprintf(stderr, "varnok-exporter: %s\n", taken.failure->message.c_str());
    } else if (status_.success && failing_) {
        (void)std::fprintf(stderr, "varnok-exporter: %s: snapshots succeed again\n", root_.c_str());
    }
    failing_ = !status_.success;
    sample.status = status_;
    return sample;
}

} // namespace varnok::exporter
