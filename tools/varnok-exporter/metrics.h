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
#include <vector>

#include "hypervisor_snapshot.h"
#include "levels.h"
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

class MetricsWriter;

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

// The metrics of a series of snapshots (a recording), as the input of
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
    static constexpr size_t FAMILY_COUNT = 18;

    BackfillWriter();
    ~BackfillWriter();
    BackfillWriter(const BackfillWriter &) = delete;
    BackfillWriter &operator=(const BackfillWriter &) = delete;

    void add(const system_record &tree);
    void add_guests(const zvm_record &guests);
    void add_failure(long time);

    // The lines of the family (from 0 to FAMILY_COUNT - 1) that came since
    // the caller last cleared this text.
    std::string &lines(size_t family);
    static std::string_view end_of_output() { return "# EOF\n"; }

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
