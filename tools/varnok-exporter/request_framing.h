// SPDX-License-Identifier: MIT
// The checks of a request's headers that the HTTP library leaves to the
// server: how the request is framed and what it expects, so that a request
// that a proxy in front could read otherwise is refused, not guessed at.
// (The library's own strict mode checks only the Host, and answers its
// absence with the response's headers sent twice.)
#ifndef VARNOK_EXPORTER_REQUEST_FRAMING_H
#define VARNOK_EXPORTER_REQUEST_FRAMING_H

#include <microhttpd.h>

#include <optional>
#include <string>

namespace varnok::exporter {

// A request refused before it is served; the connection is closed after the
// answer.
struct Refusal {
    unsigned status;
    const char *body;
};

// What the header lines of a request say of its framing and expectations,
// read once its headers have arrived.
class RequestHeaders {
  public:
    explicit RequestHeaders(MHD_Connection *connection);

    // 400 for a header name that is no token, more than one Host or none in
    // HTTP/1.1, a Host that is no host and port, a Content-Length that is
    // no number or differs from another one, a Content-Length beside a
    // Transfer-Encoding.
    [[nodiscard]] std::optional<Refusal> framing(const char *version) const;

    // 417 for an expectation other than 100-continue; 413 for a request
    // that announces content, which none takes: answered at once, so that
    // no 100 (Continue) asks for the content.
    [[nodiscard]] std::optional<Refusal> content() const;

    // What the lines held; public for the library's callback.
    struct Seen {
        bool malformed = false;
        int hosts = 0;
        bool bad_host = false;
        int lengths = 0;
        bool bad_length = false;
        bool conflicting_lengths = false;
        bool content = false; // a length above 0, or a transfer coding
        bool transfer_coding = false;
        std::string first_length;
        std::string expect;
    };

  private:
    Seen seen_;
};

} // namespace varnok::exporter

#endif
