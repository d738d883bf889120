// SPDX-License-Identifier: MIT
// The exposition of a snapshot: metric families in the Prometheus text
// format 0.0.4 or in OpenMetrics 1.0.
#ifndef VARNOK_EXPORTER_METRICS_H
#define VARNOK_EXPORTER_METRICS_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hypervisor_snapshot.h"
#include "status.h"
#include "zvm_snapshot.h"

namespace varnok::exporter {

enum class Format { text, openmetrics };

// The Content-Type header of each format.
const char *content_type(Format format);

// A snapshot shared by the scrapes that it serves: the levels and CPUs of
// an LPAR tree, or the guests of a z/VM tree; neither when there is none.
struct SharedTree {
    std::shared_ptr<const system_record> levels;
    std::shared_ptr<const zvm_record> guests;

    explicit operator bool() const { return levels || guests; }
    [[nodiscard]] long stamp() const { return levels ? levels->stamp : guests ? guests->stamp : 0; }
};

// The metrics of one snapshot attempt: the tree (none when there is none
// to show) and the exporter's own figures. Counters are seconds, exact to
// the microsecond, memory is bytes; a value the records mark unreadable
// (all ones, a count or flag of -1) is left out. With read_ms, the samples
// of the tree carry it as their time (milliseconds since the epoch): the
// moment their values were read, which a scrape served an earlier snapshot
// of must not move to its own.
std::string render_metrics(const SharedTree &tree, const Status &status, Format format,
                           std::optional<int64_t> read_ms = std::nullopt);

// The metrics of a series of snapshots (a recording), as the input of
// `promtool tsdb create-blocks-from openmetrics`: OpenMetrics with every
// sample stamped with its snapshot's time, each family once with the
// samples of every snapshot in the order added (the families of a scrape's
// tree or z/VM guests, and varnok_snapshot_success, 0 at a failure's
// time). Add the snapshots in the order of their times.
class BackfillWriter {
  public:
    BackfillWriter();
    ~BackfillWriter();
    BackfillWriter(const BackfillWriter &) = delete;
    BackfillWriter &operator=(const BackfillWriter &) = delete;

    void add(const system_record &tree);
    void add_guests(const zvm_record &guests);
    void add_failure(long time);
    std::string finish();

  private:
    struct Families;
    std::unique_ptr<Families> families_;
};

// A label value as the formats require: bytes that are not UTF-8 and
// backslashes escaped reversibly as \xHH first, then backslash, double quote
// and newline escaped.
std::string label_value(std::string_view bytes);

// Microseconds as seconds with six decimals ("12.000345").
std::string seconds_text(uint64_t microseconds);

} // namespace varnok::exporter

#endif
