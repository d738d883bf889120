// SPDX-License-Identifier: MIT
// The body of a scrape's response: rendered from its snapshot while it is
// sent, a block at a time, so that the text is never held whole; where gzip
// was asked for, compressed once per snapshot and format and shared by every
// scrape that asks for it, so that a slow reader holds no compressor.
#ifndef VARNOK_EXPORTER_METRICS_BODY_H
#define VARNOK_EXPORTER_METRICS_BODY_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gzip_stream.h"
#include "metrics.h"

namespace varnok::exporter {

// The compressed bodies of one snapshot, one per format, each made whole by
// the first scrape that asks for it; scrapes that ask meanwhile wait for it.
class CompressedBodies {
  public:
    using Body = std::shared_ptr<const std::string>;
    using MakeRenderer = std::function<MetricsRenderer(Format)>;

    // The body of the format in gzip, made from a renderer of make where none
    // is made yet; nullptr where it could not be made (no memory).
    Body get(Format format, const MakeRenderer &make);

  private:
    std::mutex mutex_;
    Body bodies_[2]; // by Format
};

class MetricsBody {
  public:
    // The renderer holds the snapshot until the body is destroyed. Not to
    // be moved once read (the compression calls back into it).
    MetricsBody(MetricsRenderer renderer, bool gzip);
    MetricsBody(const MetricsBody &) = delete;
    MetricsBody &operator=(const MetricsBody &) = delete;

    // False when the compression could not start.
    [[nodiscard]] bool ready() const { return !gzip_ || gzip_->ready(); }

    // Up to size bytes of the body into buffer; 0 at its end, -1 on a
    // failure (no memory).
    long read(char *buffer, size_t size);

  private:
    // Appends pieces of the text to out, a block or the rest; false when
    // none was left.
    bool render(std::string &out);
    long read_text(char *buffer, size_t size);

    MetricsRenderer renderer_;
    bool rendered_ = false;
    std::string text_; // rendered, not yet sent (plain)
    size_t sent_ = 0;  // of text_
    std::optional<GzipStream> gzip_;
};

} // namespace varnok::exporter

#endif
