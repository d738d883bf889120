// SPDX-License-Identifier: MIT
#include "http.h"

#include <gnutls/gnutls.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "gzip_stream.h"
#include "metrics_body.h"
#include "negotiate.h"
#include "plain_http_answer.h"
#include "request_framing.h"
#include "server.h"

namespace varnok::exporter {

namespace {

// Answers requests through libmicrohttpd's callbacks. handle_request is called several times for
// one request and goes by the phase kept in its Request: the first call creates that state, the
// next checks the certificate and the credentials and routes the URL, and a call after a
// suspension goes on with what another thread has stored. Password checks and snapshots are left
// to those threads, whose callbacks resume the connection. The metrics are read from a body that
// the response owns, request_completed frees the state, and connection_changed ties each
// connection to its entry in the watch.
inline constexpr const char REALM[] = "varnok-exporter";
inline constexpr const char PLAIN[] = "text/plain; charset=utf-8";
inline constexpr size_t BODY_BLOCK = size_t{32} * 1024;

inline constexpr const char LANDING_PAGE[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>varnok-exporter</title></head>\n"
    "<body><h1>varnok-exporter</h1>\n"
    "<p>CPU times of the s390 hypervisor, for Prometheus: <a href=\"metrics\">metrics</a>.</p>\n"
    "</body></html>\n";

// A request's state: where its answer stands, and the metrics it is served,
// kept until its response has been sent. A request waiting for the check of
// its password or for a snapshot is suspended, and resumed by the thread
// that has the answer.
struct Request {
    // A request moves only forward, and may skip verifying, scraping or both. In answered a
    // response has been queued or is about to be, and further calls do nothing.
    enum class Phase { arrived, verifying, scraping, answered };
    Phase phase = Phase::arrived;
    // Written by the authenticator's callback before the resume and read in the verifying phase
    // after it; false until then, so that no answer counts as a refusal.
    bool granted = false;
    bool resumed = false; // counted by the server until the request ends
    // Held from a registration with another thread until the suspension,
    // so that the request cannot be resumed before.
    std::mutex mutex;
    // Null where the collector had no metrics to give, which serve_metrics answers with status
    // 500.
    SharedExposition exposition;
};

Request &request_of(void **state) {
    return *static_cast<Request *>(*state);
}

// May be null, also where opened() found no memory for the entry; the watch's calls accept that
// and do nothing.
ConnectionWatch::Entry *watched(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionWatch::Entry *>(info->socket_context) : nullptr;
}

// A response whose body is text that lives as long as the program.
MHD_Response *text_response(const char *body) {
    // The library only reads the buffer.
    return MHD_create_response_from_buffer(std::strlen(body), const_cast<char *>(body),
                                           MHD_RESPMEM_PERSISTENT);
}

// The outcome of send(response), a response of type; response is given back
// after. MHD_NO where there is no response, for want of memory.
template <typename Send> MHD_Result send_as(MHD_Response *response, const char *type, Send send) {
    if (response == nullptr) {
        return MHD_NO;
    }
    (void)MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result result = send(response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result queue(MHD_Connection *connection, unsigned status, MHD_Response *response,
                 const char *type) {
    return send_as(response, type, [connection, status](MHD_Response *typed) {
        return MHD_queue_response(connection, status, typed);
    });
}

MHD_Result queue_text(MHD_Connection *connection, unsigned status, const char *body,
                      const char *type = PLAIN) {
    return queue(connection, status, text_response(body), type);
}

// Answers a request that cannot be served, and closes the connection after.
MHD_Result refuse_request(MHD_Connection *connection, const Refusal &refusal) {
    MHD_Response *response = text_response(refusal.body);
    if (response != nullptr) {
        (void)MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    return queue(connection, refusal.status, response, PLAIN);
}

MHD_Result refuse(MHD_Connection *connection) {
    return send_as(text_response("Unauthorized.\n"), PLAIN, [connection](MHD_Response *typed) {
        return MHD_queue_basic_auth_fail_response(connection, REALM, typed);
    });
}

// The body rendered, and compressed where asked, while it is sent; the
// snapshot stays alive with it.
extern "C" ssize_t read_body(void *body, uint64_t, char *buffer, size_t size) {
    const long count = static_cast<MetricsBody *>(body)->read(buffer, size);
    // To the library a plain 0 means that no data is ready yet, and it would ask again; the end
    // has to be told by its own code.
    if (count == 0) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    return count < 0 ? MHD_CONTENT_READER_END_WITH_ERROR : count;
}

extern "C" void free_body(void *body) {
    delete static_cast<MetricsBody *>(body);
}

extern "C" void free_compressed(void *body) {
    delete static_cast<CompressedBodies::Body *>(body);
}

MetricsRenderer renderer_of(const Exposition &exposition, Format format) {
    return MetricsRenderer(exposition.tree, exposition.status, format);
}

// The snapshot's body compressed once, sent from where it is held: a
// response holds the body, not a compressor nor a copy.
MHD_Response *compressed_response(const Exposition &exposition, Format format) {
    CompressedBodies::Body body = exposition.compressed->get(
        format, [&exposition](Format wanted) { return renderer_of(exposition, wanted); });
    auto *held = body ? new (std::nothrow) CompressedBodies::Body(std::move(body)) : nullptr;
    if (held == nullptr) {
        return nullptr;
    }
    // The library only reads the buffer.
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<char *>((*held)->data()), free_compressed, held);
    if (response == nullptr) {
        free_compressed(held);
        return nullptr;
    }
    (void)MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    (void)MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    return response;
}

MHD_Response *metrics_response(const Exposition &exposition, Format format, bool gzip) {
    if (gzip) {
        return compressed_response(exposition, format);
    }
    std::unique_ptr<MetricsBody> body;
    try {
        body = std::make_unique<MetricsBody>(renderer_of(exposition, format), false);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    if (!body->ready()) {
        return nullptr;
    }
    MHD_Response *response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, BODY_BLOCK,
                                                               read_body, body.get(), free_body);
    if (response == nullptr) {
        return nullptr;
    }
    (void)body.release();
    (void)MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    return response;
}

MHD_Result serve_metrics(MHD_Connection *connection, const Request &request) {
    const Format format =
        negotiate_format(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept"));
    const Coding coding = negotiate_coding(
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING));
    if (coding == Coding::none) {
        return queue_text(connection, MHD_HTTP_NOT_ACCEPTABLE,
                          "The metrics are sent as gzip or identity; Accept-Encoding refuses "
                          "both.\n");
    }
    MHD_Response *response =
        request.exposition ? metrics_response(*request.exposition, format, coding == Coding::gzip)
                           : nullptr;
    if (response == nullptr) {
        return queue_text(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                          "The metrics could not be rendered.\n");
    }
    return queue(connection, MHD_HTTP_OK, response, content_type(format));
}

// Whether the client's certificate is as the configuration asks; the TLS
// library has asked for one where client_ca_file is set.
bool certificate_accepted(ClientAuth auth, MHD_Connection *connection) {
    if (auth == ClientAuth::none || auth == ClientAuth::request) {
        return true;
    }
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (info == nullptr || info->tls_session == nullptr) {
        return false;
    }
    auto *session = static_cast<gnutls_session_t>(info->tls_session);
    unsigned count = 0;
    const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
    // Without a certificate only verify_if_given lets the client through; the stricter modes
    // refuse it.
    if (!given) {
        return auth == ClientAuth::verify_if_given;
    }
    if (auth == ClientAuth::require_any) {
        return true;
    }
    unsigned status = 0;
    // Both are needed: the return value says that the verification could be carried out, the
    // status that it found nothing wrong with the certificate.
    return gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
}

// Suspends the connection for another thread's answer, which resumes it.
MHD_Result suspend(MHD_Connection *connection, Request &request, Request::Phase phase) {
    // Set before the suspension, as the phase tells the next handle_request call where to go on.
    // MHD_YES without a queued response keeps the connection open.
    request.phase = phase;
    MHD_suspend_connection(connection);
    return MHD_YES;
}

// Called by the thread with the answer: the request is resumed.
void resume(Server &server, MHD_Connection *connection, Request &request) {
    {
        // The lock ends before the connection is resumed: from then on the request may complete on
        // a server thread and be deleted together with its mutex.
        const std::lock_guard lock(request.mutex);
        // A request that waits for its password and then for a snapshot is resumed twice but
        // counted once, to match the single answered() in request_completed.
        if (!request.resumed) {
            request.resumed = true;
            server.resuming();
        }
    }
    MHD_resume_connection(connection);
}

// Serves the metrics at once where the collector has them, else suspends
// the connection until its thread has taken the snapshot.
MHD_Result scrape(Server &server, MHD_Connection *connection, Request &request) {
    std::unique_lock hold(request.mutex);
    std::optional<SharedExposition> now;
    try {
        // The callback locks request.mutex, held here, so it has to run on another thread, as the
        // collector's does. Its references stay valid because a suspended request does not
        // complete.
        now =
            server.collector().scrape([&server, &request, connection](SharedExposition exposition) {
                {
                    const std::lock_guard lock(request.mutex);
                    request.exposition = std::move(exposition);
                }
                resume(server, connection, request);
            });
    } catch (const std::exception &) {
        // A set but null exposition, unlike an empty optional: the request is answered with status
        // 500 at once instead of being suspended with nobody to resume it.
        now = SharedExposition();
    }
    if (!now) {
        return suspend(connection, request, Request::Phase::scraping);
    }
    request.exposition = std::move(*now);
    request.phase = Request::Phase::answered;
    hold.unlock();
    return serve_metrics(connection, request);
}

// The URL comes without its query, so /metrics?x=1 is served as /metrics; otherwise the comparison
// is exact, and /metrics/ gets a 404.
MHD_Result route(Server &server, MHD_Connection *connection, const char *url, Request &request) {
    if (std::strcmp(url, "/metrics") == 0) {
        return scrape(server, connection, request);
    }
    request.phase = Request::Phase::answered;
    if (std::strcmp(url, "/") == 0) {
        return queue_text(connection, MHD_HTTP_OK, LANDING_PAGE, "text/html; charset=utf-8");
    }
    return queue_text(connection, MHD_HTTP_NOT_FOUND, "Not found.\n");
}

// Routes a request whose credentials were verified before, refuses one
// without, and suspends the others until the check is done.
MHD_Result authorize(Server &server, MHD_Connection *connection, const char *url,
                     Request &request) {
    Authenticator &authenticator = server.authenticator();
    if (!authenticator.required()) {
        return route(server, connection, url, request);
    }
    const std::optional<Credentials> credentials = basic_credentials(
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION));
    if (!credentials) {
        request.phase = Request::Phase::answered;
        return refuse(connection);
    }
    std::unique_lock hold(request.mutex);
    // The value that stands if check() throws: the client is then told to try again, and is
    // neither let in nor left suspended.
    Authenticator::Check check = Authenticator::Check::busy;
    try {
        check = authenticator.check(*credentials, [&server, &request, connection](bool granted) {
            {
                const std::lock_guard lock(request.mutex);
                request.granted = granted;
            }
            resume(server, connection, request);
        });
    } catch (const std::exception &) {
    }
    if (check == Authenticator::Check::pending) {
        return suspend(connection, request, Request::Phase::verifying);
    }
    // scrape() locks the same mutex, which is not recursive; routing with it still held would
    // deadlock.
    hold.unlock();
    if (check == Authenticator::Check::granted) {
        return route(server, connection, url, request);
    }
    request.phase = Request::Phase::answered;
    return queue_text(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                      "Too many passwords to check; try again.\n");
}

} // namespace

extern "C" MHD_Result handle_request(void *context, MHD_Connection *connection, const char *url,
                                     const char *method, const char *version, const char *,
                                     size_t *upload_size, void **state) {
    Server &server = *static_cast<Server *>(context);
    if (*state == nullptr) {
        server.watch().headers_arrived(watched(connection));
        const RequestHeaders headers(connection);
        if (const std::optional<Refusal> refusal = headers.framing(version)) {
            return refuse_request(connection, *refusal);
        }
        // Any other method is refused at once, before a body is read.
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
            std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
            MHD_Response *response = text_response("Method not allowed.\n");
            if (response != nullptr) {
                (void)MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
            }
            return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response, PLAIN);
        }
        if (const std::optional<Refusal> refusal = headers.content()) {
            return refuse_request(connection, *refusal);
        }
        // The headers have arrived; the answer comes in the next call, so
        // that the connection can be kept alive.
        *state = new (std::nothrow) Request;
        return *state != nullptr ? MHD_YES : MHD_NO;
    }
    Request &request = request_of(state);
    switch (request.phase) {
    case Request::Phase::arrived:
        if (*upload_size != 0) {
            // No request takes a body: the connection is closed rather than
            // the body read.
            return MHD_NO;
        }
        if (!certificate_accepted(server.web()->client_auth, connection)) {
            request.phase = Request::Phase::answered;
            return queue_text(connection, MHD_HTTP_FORBIDDEN,
                              "A valid client certificate is needed.\n");
        }
        return authorize(server, connection, url, request);
    case Request::Phase::verifying:
        if (!request.granted) {
            request.phase = Request::Phase::answered;
            return refuse(connection);
        }
        return route(server, connection, url, request);
    case Request::Phase::scraping:
        request.phase = Request::Phase::answered;
        return serve_metrics(connection, request);
    case Request::Phase::answered:
        break;
    }
    return MHD_YES;
}

extern "C" void request_completed(void *context, MHD_Connection *connection, void **state,
                                  MHD_RequestTerminationCode code) {
    auto &server = *static_cast<Server *>(context);
    const auto *request = static_cast<Request *>(*state);
    // The state is null for a method refused in the first call. A request that was never suspended
    // was not counted, so it must not be reported as answered.
    if (request != nullptr && request->resumed) {
        server.answered();
    }
    delete request;
    *state = nullptr;
    // Only a request completed in order starts the wait for the next one's headers; after other
    // endings the connection closes, and connection_changed gives up its entry.
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        server.watch().answered(watched(connection));
    }
}

extern "C" void connection_changed(void *context, MHD_Connection *connection, void **entry,
                                   MHD_ConnectionNotificationCode code) {
    Server &server = *static_cast<Server *>(context);
    ConnectionWatch &watch = server.watch();
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        // Before the handshake: a renewed certificate serves it.
        if (server.web()->tls()) {
            answer_plain_http(connection);
        }
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *entry = info != nullptr ? watch.opened(info->connect_fd) : nullptr;
    } else {
        watch.closed(static_cast<ConnectionWatch::Entry *>(*entry));
        *entry = nullptr;
    }
}

// Keeps the length and leaves percent escapes undecoded: /%6Detrics stays ten characters long and
// does not match /metrics in route().
extern "C" size_t url_as_sent(void *, MHD_Connection *, char *url) {
    return std::strlen(url);
}

} // namespace varnok::exporter
