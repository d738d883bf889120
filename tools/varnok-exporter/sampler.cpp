// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace varnok::exporter {

Sample Sampler::take() {
    const auto start = std::chrono::steady_clock::now();
    const int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    tool::Taken taken;
    walker_.run([this, &taken] { taken = source_.take(); });
    Sample sample;
    // Retries come in the seconds after the start, the last in this one.
    sample.last_call = static_cast<long>(std::time(nullptr));
    status_.attempts += static_cast<uint64_t>(taken.attempts);
    status_.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    status_.success = taken.taken();
    if (taken.taken()) {
        sample.tree.view = std::make_shared<const tool::View>(std::move(taken.view));
    } else {
        ++status_.failures[static_cast<size_t>(taken.failure->cause)];
    }
    // A change between success and failure is reported, not every failure,
    // so that a long outage does not flood the log.
    if (!status_.success && !failing_) {
        (void)std::fprintf(stderr, "varnok-exporter: %s\n", taken.failure->message.c_str());
    } else if (status_.success && failing_) {
        (void)std::fprintf(stderr, "varnok-exporter: %s: snapshots succeed again\n",
                           source_.root().c_str());
    }
    // The values are those of the refresh at the call's start, or of one in
    // a later second when a retry made it.
    sample.read_ms = std::max<int64_t>(start_ms, int64_t{sample.tree.stamp()} * 1000);
    failing_ = !status_.success;
    sample.status = status_;
    return sample;
}

} // namespace varnok::exporter
