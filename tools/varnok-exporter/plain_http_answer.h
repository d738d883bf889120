// SPDX-License-Identifier: MIT
// A client that speaks plain HTTP to a TLS address is told so: the first
// bytes of a TLS connection are looked at before its handshake reads them,
// and a request in plain text is answered with a 400 that names https, as a
// user's browser or curl shows it, instead of a connection closed without
// a word.
#ifndef VARNOK_EXPORTER_PLAIN_HTTP_ANSWER_H
#define VARNOK_EXPORTER_PLAIN_HTTP_ANSWER_H

#include <microhttpd.h>

namespace varnok::exporter {

// Takes over the reads of the connection's TLS session, which has not
// begun its handshake, until the first byte has arrived: a letter (no TLS
// record begins with one) is a request in plain text, read and answered,
// and the handshake fails; anything else goes to the handshake, and every
// later read straight to the socket.
void answer_plain_http(MHD_Connection *connection);

} // namespace varnok::exporter

#endif
