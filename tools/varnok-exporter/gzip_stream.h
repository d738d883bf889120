// SPDX-License-Identifier: MIT
// A body compressed for Content-Encoding: gzip as the response is sent,
// piece by piece as it is rendered, so that neither the body nor a
// compressed copy of it is held whole.
#ifndef VARNOK_EXPORTER_GZIP_STREAM_H
#define VARNOK_EXPORTER_GZIP_STREAM_H

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>

namespace varnok::exporter {

class GzipStream {
  public:
    // more appends the next piece of the body to its argument, false once
    // there is none; it is called when the pieces before are compressed.
    using More = std::function<bool(std::string &)>;
    explicit GzipStream(More more);
    ~GzipStream();
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;

    [[nodiscard]] bool ready() const { return ready_; }

    // Up to size bytes of the compressed stream into buffer; 0 at its end,
    // -1 on a failure.
    long read(char *buffer, size_t size);

  private:
    // The input at its end, or the next piece of it taken.
    bool take_input();

    More more_;
    std::string input_;
    bool input_over_ = false;
    z_stream stream_{};
    bool ready_ = false;
    bool finished_ = false;
};

} // namespace varnok::exporter

#endif
