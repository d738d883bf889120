// SPDX-License-Identifier: MIT
// The exposition format a scraper asks for in its Accept header.
#ifndef VARNOK_EXPORTER_NEGOTIATE_H
#define VARNOK_EXPORTER_NEGOTIATE_H

#include "metrics.h"

namespace varnok::exporter {

// OpenMetrics when the header ranks application/openmetrics-text (version
// 1.0.0 or none given) above text/plain; the text format otherwise, also
// without a header or when it names neither.
Format negotiate_format(const char *accept);

} // namespace varnok::exporter

#endif
