// SPDX-License-Identifier: MIT
#include "collector.h"

#include <algorithm>
#include <ctime>

namespace varnok::exporter {

std::shared_ptr<const Exposition> Collector::scrape() {
    std::unique_lock lock(mutex_);
    if (taking_) {
        const unsigned long waiting_for = generation_;
        taken_.wait(lock, [&] { return generation_ != waiting_for; });
        return last_;
    }
    const long now = static_cast<long>(std::time(nullptr));
    if (last_ && now <= last_second_) {
        return last_;
    }
    taking_ = true;
    lock.unlock();
    std::shared_ptr<const Exposition> exposition;
    long stamp = 0;
    try {
        const Sample sample = sampler_.take();
        stamp = std::max(sample.tree ? sample.tree->stamp : 0, sample.last_call);
        auto rendered = std::make_shared<Exposition>();
        rendered->text = render_metrics(sample.tree.get(), sample.status, Format::text);
        rendered->openmetrics =
            render_metrics(sample.tree.get(), sample.status, Format::openmetrics);
        exposition = std::move(rendered);
    } catch (...) {
        lock.lock();
        taking_ = false;
        ++generation_;
        taken_.notify_all();
        throw;
    }
    lock.lock();
    // The filesystem refuses a refresh in the second of the last one: the
    // second of the last request or the stamp, whichever is later.
    last_second_ = std::max(now, stamp);
    last_ = std::move(exposition);
    taking_ = false;
    ++generation_;
    taken_.notify_all();
    return last_;
}

} // namespace varnok::exporter
