// SPDX-License-Identifier: MIT
#include "collector.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace varnok::exporter {

Collector::Collector(Sampler &sampler) : sampler_(sampler), thread_([this] { run(); }) {}

Collector::~Collector() {
    stop();
}

std::optional<SharedExposition> Collector::scrape(Ready ready) {
    const std::lock_guard lock(mutex_);
    const long now = static_cast<long>(std::time(nullptr));
    if (stopping_ || (last_ && now <= last_second_)) {
        return last_;
    }
    waiting_.push_back(std::move(ready));
    wanted_.notify_one();
    return std::nullopt;
}

void Collector::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Waits for a scrape that wants a snapshot; the last one is let go once its
// second is over, as no scrape is served it after that, and the memory
// freed is given back. False when the collector stops.
bool Collector::wait_for_scrape(std::unique_lock<std::mutex> &lock) {
    const auto wanted = [this] { return stopping_ || !waiting_.empty(); };
    while (last_ && !wanted_.wait_until(
                        lock, std::chrono::system_clock::from_time_t(last_second_ + 1), wanted)) {
        SharedExposition over = std::move(last_);
        last_.reset();
        lock.unlock();
        over.reset();
        (void)malloc_trim(0);
        lock.lock();
    }
    wanted_.wait(lock, wanted);
    return !stopping_;
}

void Collector::run() {
    std::unique_lock lock(mutex_);
    while (wait_for_scrape(lock)) {
        const long now = static_cast<long>(std::time(nullptr));
        SharedExposition over = std::move(last_);
        last_.reset();
        lock.unlock();
        over.reset();
        SharedExposition exposition;
        long stamp = 0;
        try {
            const Sample sample = sampler_.take();
            stamp = std::max(sample.tree.stamp(), sample.last_call);
            exposition = std::make_shared<const Exposition>(Exposition{sample.tree, sample.status});
        } catch (const std::exception &) {
            // No memory for the snapshot: the waiting scrapes get an error.
        }
        lock.lock();
        if (exposition) {
            // The filesystem refuses a refresh in the second of the last
            // one: the second of the last request or the stamp, whichever
            // is later.
            last_second_ = std::max(now, stamp);
            last_ = exposition;
        }
        std::vector<Ready> answered;
        answered.swap(waiting_);
        lock.unlock();
        for (const Ready &ready : answered) {
            ready(exposition);
        }
        lock.lock();
    }
    std::vector<Ready> answered;
    answered.swap(waiting_);
    const SharedExposition last = last_;
    lock.unlock();
    for (const Ready &ready : answered) {
        ready(last);
    }
}

} // namespace varnok::exporter
