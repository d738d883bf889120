// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnose.h"
#include "snapshot.h"

namespace varnok::exporter {

namespace {

// The likely cause of a failed snapshot, from what root shows afterwards.
Cause failure_cause(const std::string &root) {
    struct stat status {};
    const std::string update = root + "/update";
    if (stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        lstat(update.c_str(), &status) != 0) {
        return Cause::not_mounted;
    }
    if (access(update.c_str(), W_OK) != 0) {
        return Cause::no_access;
    }
    return Cause::busy;
}

// Sleeps until the next second of the clock begins.
void wait_for_next_second() {
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    struct timespec rest {
        0, 1000000000L - now.tv_nsec
    };
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

} // namespace

Sampler::Sampler(std::optional<std::string> root) {
    if (root) {
        root_ = std::move(*root);
    } else {
        demo_.emplace();
        root_ = demo_->root();
    }
}

Sample Sampler::take() {
    const auto start = std::chrono::steady_clock::now();
    if (demo_) {
        demo_->advance();
    }
    Sample sample;
    sample.last_call = static_cast<long>(std::time(nullptr));
    tool::Snapshot snapshot(get_hypervisor_info(root_.c_str()));
    Cause cause = Cause::other;
    if (!snapshot) {
        cause = failure_cause(root_);
        if (cause == Cause::busy) {
            wait_for_next_second();
            if (demo_) {
                demo_->advance();
            }
            sample.last_call = static_cast<long>(std::time(nullptr));
            snapshot.reset(get_hypervisor_info(root_.c_str()));
        }
    }
    ++status_.attempts;
    status_.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    status_.success = snapshot != nullptr;
    if (snapshot) {
        if (demo_) {
            tool::mark_demo_hypervisor(*snapshot);
        }
        sample.tree = SharedTree(snapshot.release(), tool::SnapshotRelease());
    } else {
        ++status_.failures[static_cast<size_t>(cause)];
    }
    // A change between success and failure is reported, not every failure,
    // so that a long outage does not flood the log.
    if (!status_.success && !failing_) {
        std::fprintf(stderr, "varnok-exporter: %s\n", tool::diagnose_failure(root_).c_str());
    } else if (status_.success && failing_) {
        std::fprintf(stderr, "varnok-exporter: %s: snapshots succeed again\n", root_.c_str());
    }
    failing_ = !status_.success;
    sample.status = status_;
    return sample;
}

} // namespace varnok::exporter
