// SPDX-License-Identifier: MIT
// The metrics that scrapes are served: a snapshot per scrape, but at most one
// refresh per second, taken by one thread of the collector's own, so that
// the library is never called from two threads at once and no server thread
// waits for it.
#ifndef VARNOK_EXPORTER_COLLECTOR_H
#define VARNOK_EXPORTER_COLLECTOR_H

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "metrics.h"
#include "sampler.h"

namespace varnok::exporter {

// The metrics of one snapshot attempt, each format rendered when it is first
// asked for, so that a scrape waits for its own format alone and a format
// nobody asks for costs nothing; the snapshot is let go once both are, or
// with the exposition.
class Exposition {
  public:
    // The tree's samples carry read_ms, the time their values were read.
    Exposition(SharedTree tree, const Status &status, int64_t read_ms)
        : tree_(std::move(tree)), status_(status), read_ms_(read_ms) {}

    // Thread-safe; throws std::bad_alloc when the text finds no memory.
    [[nodiscard]] const std::string &in(Format format) const;

  private:
    struct Rendering {
        std::once_flag once;
        std::string text;
    };
    mutable std::array<Rendering, 2> formats_;
    mutable std::mutex tree_mutex_;
    mutable SharedTree tree_;
    mutable int rendered_ = 0;
    Status status_;
    int64_t read_ms_;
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
