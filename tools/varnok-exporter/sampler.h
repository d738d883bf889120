// SPDX-License-Identifier: MIT
// Snapshots of one root, with the figures about them. Not thread-safe: the
// library's calls must not overlap, so one caller at a time.
#ifndef VARNOK_EXPORTER_SAMPLER_H
#define VARNOK_EXPORTER_SAMPLER_H

#include <memory>
#include <optional>
#include <string>

#include "demo.h"
#include "hypervisor_snapshot.h"
#include "status.h"

namespace varnok::exporter {

// A snapshot shared by the scrapes that it serves.
using SharedTree = std::shared_ptr<const system_record>;

struct Sample {
    SharedTree tree;    // nullptr when the snapshot failed
    Status status;      // the figures after this attempt
    long last_call = 0; // the second in which the library was last called
};

// Where the snapshots come from.
struct Source {
    std::optional<std::string> root; // nothing: the mount table's lookup
    bool demo = false;               // a demonstration tree instead
};

class Sampler {
  public:
    // Builds the demonstration tree where asked for; install the stop
    // handling first. Throws std::system_error when it cannot.
    explicit Sampler(const Source &source);

    [[nodiscard]] const std::string &root() const { return root_; }

    // Takes a snapshot now. A failure that may pass (busy, changed while
    // read) is retried in the next seconds, a few times.
    Sample take();

  private:
    std::optional<tool::DemoTree> demo_;
    std::string root_;
    bool looked_up_ = false;
    Status status_;
    bool failing_ = false;
};

} // namespace varnok::exporter

#endif
