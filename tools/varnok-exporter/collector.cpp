// SPDX-License-Identifier: MIT
#include "collector.h"

#include <algorithm>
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

void Collector::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) {
            break;
        }
        const long now = static_cast<long>(std::time(nullptr));
        lock.unlock();
        SharedExposition exposition;
        long stamp = 0;
        try {
            const Sample sample = sampler_.take();
            stamp = std::max(sample.tree.stamp(), sample.last_call);
            auto rendered = std::make_shared<Exposition>();
            rendered->text =
                render_metrics(sample.tree, sample.status, Format::text, sample.read_ms);
            rendered->openmetrics =
                render_metrics(sample.tree, sample.status, Format::openmetrics, sample.read_ms);
            exposition = std::move(rendered);
        } catch (const std::exception &) {
            // No memory for the texts: the waiting scrapes get an error.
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
