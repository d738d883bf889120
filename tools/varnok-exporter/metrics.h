// SPDX-License-Identifier: MIT
// The exposition of a snapshot and of the exporter's own figures, whole or
// piece by piece.
#ifndef VARNOK_EXPORTER_METRICS_H
#define VARNOK_EXPORTER_METRICS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exposition.h"
#include "hypervisor_snapshot.h"
#include "levels.h"
#include "status.h"
#include "zvm_snapshot.h"

namespace varnok::exporter {

// A snapshot shared by the scrapes that it serves: the levels and CPUs of
// an LPAR tree, or the guests of a z/VM tree; neither when there is none.
struct SharedTree {
    std::shared_ptr<const system_record> levels;
    std::shared_ptr<const zvm_record> guests;

    explicit operator bool() const { return levels || guests; }
    [[nodiscard]] long stamp() const { return levels ? levels->stamp : guests ? guests->stamp : 0; }
};

// The exposition of one snapshot attempt piece by piece, so that it can be
// sent while it is rendered: the tree (none when there is none to show),
// held until the renderer ends, and the exporter's own figures.
class MetricsRenderer {
  public:
    // With read_ms, the samples of the tree carry it as their time
    // (milliseconds since the epoch): the moment their values were read,
    // which a scrape served an earlier snapshot must not move to its own.
    MetricsRenderer(SharedTree tree, const Status &status, Format format,
                    std::optional<int64_t> read_ms = std::nullopt);

    // Appends the next piece, whole lines (a level's samples of a family,
    // a z/VM tree's guests or the exporter's own figures), to out; false
    // when the exposition is complete. Throws std::bad_alloc.
    bool next(std::string &out);

  private:
    enum class Stage { guests, levels, status, done };
    void next_level(MetricsWriter &writer);
    void write_status(MetricsWriter &writer) const;

    SharedTree tree_;
    Status status_;
    Format format_;
    std::optional<int64_t> read_ms_;
    std::vector<tool::Level> levels_;
    std::string current_; // the samples' name of the family being written
    Stage stage_ = Stage::guests;
    size_t family_ = 0;
    size_t level_ = 0;
};

// The same exposition whole. Counters are seconds, exact to the
// microsecond, memory is bytes; a value the records mark unreadable (all
// ones, a count or flag of -1) is left out.
std::string render_metrics(const SharedTree &tree, const Status &status, Format format,
                           std::optional<int64_t> read_ms = std::nullopt);

} // namespace varnok::exporter

#endif
