// SPDX-License-Identifier: MIT
// The exposition format and the content coding a scraper asks for in its
// Accept and Accept-Encoding headers.
#ifndef VARNOK_EXPORTER_NEGOTIATE_H
#define VARNOK_EXPORTER_NEGOTIATE_H

#include "metrics.h"

namespace varnok::exporter {

// OpenMetrics when the header ranks application/openmetrics-text (version
// 1.0.0 or none given) above text/plain; the text format otherwise, also
// without a header or when it names neither.
Format negotiate_format(const char *accept);

enum class Coding { identity, gzip, none };

// The coding of the metrics by the Accept-Encoding header, as RFC 9110
// (12.5.3) reads it: each coding's q-value, other parameters ignored, "*"
// for every coding not named, x-gzip as gzip; a coding of q 0 is refused,
// identity too where named so or by "*" and not named itself. gzip where
// acceptable and ranked no lower than identity (or identity is not named,
// acceptable only by default); identity where acceptable; none when
// neither is. Without the header, identity; an element whose q-value is
// malformed counts as absent.
Coding negotiate_coding(const char *accept_encoding);

} // namespace varnok::exporter

#endif
