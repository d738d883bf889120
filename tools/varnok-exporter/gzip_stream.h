// SPDX-License-Identifier: MIT
// A body compressed for Content-Encoding: gzip as the response is sent,
// piece by piece, so that no compressed copy of it is held whole.
#ifndef VARNOK_EXPORTER_GZIP_STREAM_H
#define VARNOK_EXPORTER_GZIP_STREAM_H

#include <zlib.h>

#include <cstddef>
#include <string_view>

namespace varnok::exporter {

// Whether an Accept-Encoding header accepts gzip (a q of 0 refuses it).
bool accepts_gzip(const char *accept_encoding);

class GzipStream {
  public:
    // body must outlive the stream.
    explicit GzipStream(std::string_view body);
    ~GzipStream();
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;

    [[nodiscard]] bool ready() const { return ready_; }

    // Up to size bytes of the compressed stream into buffer; 0 at its end,
    // -1 on a failure.
    long read(char *buffer, size_t size);

  private:
    z_stream stream_{};
    bool ready_ = false;
    bool finished_ = false;
};

} // namespace varnok::exporter

#endif
