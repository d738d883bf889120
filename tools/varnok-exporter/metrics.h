// SPDX-License-Identifier: MIT
// The exposition of a snapshot: metric families in the Prometheus text
// format 0.0.4 or in OpenMetrics 1.0.
#ifndef VARNOK_EXPORTER_METRICS_H
#define VARNOK_EXPORTER_METRICS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hypervisor_snapshot.h"
#include "status.h"

namespace varnok::exporter {

enum class Format { text, openmetrics };

// The Content-Type header of each format.
const char *content_type(Format format);

// The metrics of one snapshot attempt: the tree (nullptr when there is none
// to show) and the exporter's own figures. Counters are seconds, exact to
// the microsecond; a counter the records mark unreadable and a count of -1
// are left out.
std::string render_metrics(const system_record *tree, const Status &status, Format format);

// A label value as the formats require: bytes that are not UTF-8 and
// backslashes escaped reversibly as \xHH first, then backslash, double quote
// and newline escaped.
std::string label_value(std::string_view bytes);

// Microseconds as seconds with six decimals ("12.000345").
std::string seconds_text(uint64_t microseconds);

} // namespace varnok::exporter

#endif
