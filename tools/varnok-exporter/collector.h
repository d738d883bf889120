// SPDX-License-Identifier: MIT
// The metrics that scrapes are served: a snapshot per scrape, but at most one
// refresh per second, taken by one thread of the collector's own, so that
// the library is never called from two threads at once and no server thread
// waits for it.
#ifndef VARNOK_EXPORTER_COLLECTOR_H
#define VARNOK_EXPORTER_COLLECTOR_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics.h"
#include "metrics_body.h"
#include "sampler.h"

namespace varnok::exporter {

// The metrics of one snapshot attempt, rendered for each scrape as its
// response is sent; the snapshot is let go once its second is over and no
// response still streams it.
struct Exposition {
    SharedTree tree;
    Status status;
    // Its bodies compressed, shared by the scrapes that ask for gzip.
    std::shared_ptr<CompressedBodies> compressed = std::make_shared<CompressedBodies>();
};

using SharedExposition = std::shared_ptr<const Exposition>;

class Collector {
  public:
    // Called from the collector's thread with the metrics a waiting scrape
    // gets (nullptr when they could not be rendered).
    using Ready = std::function<void(SharedExposition)>;

    // Starts the collector's thread. Block the stop signals before.
    explicit Collector(Sampler &sampler);
    // Stops as stop() does.
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // The metrics for a scrape arriving now, when the last snapshot was taken
    // in this second (or in the second of its refresh): later scrapes of a
    // second share it. Otherwise nothing, and ready is called once the next
    // snapshot is taken; scrapes that arrive while it is being taken wait for
    // the same one.
    std::optional<SharedExposition> scrape(Ready ready);

    // Ends the thread after the snapshot being taken, answering every scrape
    // that waits; scrapes after this get the last metrics at once (an error
    // once the last second is over: its metrics are let go then).
    void stop();

  private:
    bool wait_for_scrape(std::unique_lock<std::mutex> &lock);
    void run();

    Sampler &sampler_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    std::vector<Ready> waiting_;
    bool stopping_ = false;
    SharedExposition last_;
    long last_second_ = 0; // no new snapshot up to this second
    std::thread thread_;
};

} // namespace varnok::exporter

#endif
