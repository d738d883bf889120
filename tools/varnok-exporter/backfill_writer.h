// SPDX-License-Identifier: MIT
// The metrics of a recording, as a backfill's input.
#ifndef VARNOK_EXPORTER_BACKFILL_WRITER_H
#define VARNOK_EXPORTER_BACKFILL_WRITER_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "view.h"

namespace varnok::exporter {

// `promtool tsdb create-blocks-from openmetrics`: OpenMetrics with every
// sample stamped with its snapshot's time, each family once with the
// samples of every snapshot in the order added (the families of a scrape's
// tree or z/VM guests, and varnok_snapshot_success, 0 at a failure's
// time). Add the snapshots in the order of their times.
//
// The writer holds each family's lines apart until the caller takes them:
// the output is every family's lines in the order of the families (the
// first lines of each name it), each family's in the order they came, and
// then end_of_output().
class BackfillWriter {
  public:
    // The families written: the catalogue's and varnok_snapshot_success.
    static size_t family_count() { return tool::backfill_families().size() + 1; }

    // target_labels: rendered, on every sample (render_target_labels).
    explicit BackfillWriter(const std::string &target_labels);
    ~BackfillWriter();
    BackfillWriter(const BackfillWriter &) = delete;
    BackfillWriter &operator=(const BackfillWriter &) = delete;

    void add(const tool::View &view);
    void add_failure(long time);

    // The lines of the family (from 0 to family_count() - 1) that came since
    // the caller last cleared this text.
    std::string &lines(size_t family);
    static std::string_view end_of_output() { return "# EOF\n"; }

  private:
    struct Families;
    std::unique_ptr<Families> families_;
};

// A label value as the formats require: bytes that are not UTF-8 and

} // namespace varnok::exporter

#endif
