// SPDX-License-Identifier: MIT
// The metrics that scrapes are served: a snapshot per scrape, but at most one
// refresh per second, and the library called by one thread at a time.
#ifndef VARNOK_EXPORTER_COLLECTOR_H
#define VARNOK_EXPORTER_COLLECTOR_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "metrics.h"
#include "sampler.h"

namespace varnok::exporter {

// The rendered metrics of one snapshot attempt, in both formats.
struct Exposition {
    std::string text;
    std::string openmetrics;

    [[nodiscard]] const std::string &in(Format format) const {
        return format == Format::openmetrics ? openmetrics : text;
    }
};

class Collector {
  public:
    explicit Collector(Sampler &sampler) : sampler_(sampler) {}

    // The metrics for a scrape arriving now. The first scrape of a second
    // takes a new snapshot; scrapes that arrive while it is being taken wait
    // for it and get it too; later scrapes in the same second (or in the
    // second of the snapshot's refresh) get the last one.
    std::shared_ptr<const Exposition> scrape();

  private:
    Sampler &sampler_;
    std::mutex mutex_;
    std::condition_variable taken_;
    bool taking_ = false;
    unsigned long generation_ = 0;
    std::shared_ptr<const Exposition> last_;
    long last_second_ = 0; // no new snapshot up to this second
};

} // namespace varnok::exporter

#endif
