// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace varnok::exporter {

Sample Sampler::take() {
    const auto start = std::chrono::steady_clock::now();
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
        status_.last_stamp = sample.tree.stamp();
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
    failing_ = !status_.success;
    sample.status = status_;
    return sample;
}

} // namespace varnok::exporter
