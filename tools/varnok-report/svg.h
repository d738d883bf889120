// SPDX-License-Identifier: MIT
// Charts of a span as SVG documents: a pool's used CPUs over time stacked
// by its top consumers with the capacity line, a pool's headroom over time,
// its top consumers as bars, and a z/VM hypervisor's guests over time. Each
// series is a group of class "series" with its name in data-series.
#ifndef VARNOK_REPORT_SVG_H
#define VARNOK_REPORT_SVG_H

#include <string>

#include "span.h"

namespace varnok::report {

// The consumers stacked one by one; the rest are "others".
inline constexpr size_t STACKED_CONSUMERS = 7;

std::string pool_usage_chart(const Span &span, const std::string &type);
std::string pool_headroom_chart(const Span &span, const std::string &type);
std::string top_consumers_chart(const Span &span, const std::string &type, size_t count);
std::string guests_chart(const Span &span);

// Text with &, <, >, " and ' as references, its bytes valid UTF-8.
std::string markup_text(const std::string &bytes);

} // namespace varnok::report

#endif
