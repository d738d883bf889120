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
#include "status.h"
#include "view.h"

namespace varnok::exporter {

// A snapshot's view shared by the scrapes that it serves; none when there
// is none.
struct SharedTree {
    std::shared_ptr<const tool::View> view;

    explicit operator bool() const { return view != nullptr; }
    [[nodiscard]] long stamp() const { return view ? view->stamp : 0; }
};

// The exposition of one snapshot attempt piece by piece, so that it can be
// sent while it is rendered: the tree (none when there is none to show),
// held until the renderer ends, and the exporter's own figures.
class MetricsRenderer {
  public:
    // No sample carries a time. Without a tree, the stamp is the status's
    // last one, where there is one.
    MetricsRenderer(SharedTree tree, const Status &status, Format format);

    // Appends the next piece, whole lines (the samples of a family of a node
    // and its CPUs, or the exporter's own figures), to out; false
    // when the exposition is complete. Throws std::bad_alloc.
    bool next(std::string &out);

  private:
    enum class Stage { tree, status, done };
    void next_nodes(MetricsWriter &writer);
    void write_status(MetricsWriter &writer) const;

    SharedTree tree_;
    Status status_;
    Format format_;
    std::string current_; // the samples' name of the family being written
    Stage stage_ = Stage::tree;
    size_t family_ = 0; // of tool::metric_families
    size_t node_ = 0;   // the next node of the family
};

// The same exposition whole. Counters are seconds, exact to the
// microsecond, memory is bytes; a value the records mark unreadable (all
// ones, a count or flag of -1) is left out.
std::string render_metrics(const SharedTree &tree, const Status &status, Format format);

} // namespace varnok::exporter

#endif
