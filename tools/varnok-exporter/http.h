// SPDX-License-Identifier: MIT
// The answers to HTTP requests, as the HTTP library's callbacks: the
// context they get is the Server.
#ifndef VARNOK_EXPORTER_HTTP_H
#define VARNOK_EXPORTER_HTTP_H

#include <microhttpd.h>

#include <cstddef>

namespace varnok::exporter {

extern "C" {

MHD_Result handle_request(void *server, MHD_Connection *connection, const char *url,
                          const char *method, const char *version, const char *upload,
                          size_t *upload_size, void **state);

void request_completed(void *server, MHD_Connection *connection, void **state,
                       MHD_RequestTerminationCode code);

void connection_changed(void *server, MHD_Connection *connection, void **context,
                        MHD_ConnectionNotificationCode code);

// Leaves a URL as it came: only /metrics and / are served, and no escape
// makes another path one of them (/metrics%00.html stays that).
size_t url_as_sent(void *server, MHD_Connection *connection, char *url);
}

} // namespace varnok::exporter

#endif
