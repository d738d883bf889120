// SPDX-License-Identifier: MIT
#include "plain_http_answer.h"

#include <gnutls/gnutls.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace varnok::exporter {

namespace {

inline constexpr char ANSWER[] = "HTTP/1.0 400 Bad Request\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Connection: close\r\n"
                                 "Content-Length: 52\r\n"
                                 "\r\n"
                                 "This address speaks HTTPS: ask for an https:// URL.\n";
static_assert(sizeof "This address speaks HTTPS: ask for an https:// URL.\n" - 1 == 52);

// Bytes of a plain request read before the answer, so that the close that
// follows finds none unread (which would reset the connection and could
// lose the answer).
inline constexpr size_t DRAINED = size_t{16} * 1024;

int socket_of(gnutls_session_t session) {
    int receive = -1;
    int send = -1;
    gnutls_transport_get_int2(session, &receive, &send);
    return send;
}

extern "C" ssize_t read_socket(gnutls_transport_ptr_t socket, void *data, size_t size) {
    return recv(static_cast<int>(reinterpret_cast<intptr_t>(socket)), data, size, 0);
}

void answer(int socket) {
    char buffer[1024];
    for (size_t drained = 0; drained < DRAINED; drained += sizeof buffer) {
        if (recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    (void)send(socket, ANSWER, sizeof ANSWER - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The session's reads until the first byte has come; the session is what
// the transport's receiving pointer points at meanwhile.
extern "C" ssize_t read_first(gnutls_transport_ptr_t context, void *data, size_t size) {
    auto *session = static_cast<gnutls_session_t>(context);
    const int socket = socket_of(session);
    char first = 0;
    const ssize_t peeked = recv(socket, &first, 1, MSG_PEEK);
    if (peeked <= 0) {
        return peeked; // nothing yet (errno says so), or the end
    }
    if (first >= 'A' && first <= 'Z') {
        answer(socket);
        errno = ECONNRESET;
        return -1;
    }
    // Both ends of the transport the socket again, as the library set them.
    gnutls_transport_ptr_t receiving = nullptr;
    gnutls_transport_ptr_t sending = nullptr;
    gnutls_transport_get_ptr2(session, &receiving, &sending);
    gnutls_transport_set_ptr2(session, sending, sending);
    gnutls_transport_set_pull_function(session, read_socket);
    return recv(socket, data, size, 0);
}

} // namespace

void answer_plain_http(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (info == nullptr || info->tls_session == nullptr) {
        return;
    }
    auto *session = static_cast<gnutls_session_t>(info->tls_session);
    // The library gave both ends of the transport the socket; the receiving
    // one is the session until the first byte has come.
    gnutls_transport_ptr_t receiving = nullptr;
    gnutls_transport_ptr_t sending = nullptr;
    gnutls_transport_get_ptr2(session, &receiving, &sending);
    if (socket_of(session) < 0) {
        return;
    }
    gnutls_transport_set_ptr2(session, session, sending);
    gnutls_transport_set_pull_function(session, read_first);
}

} // namespace varnok::exporter
