// SPDX-License-Identifier: MIT
#include "server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "descriptor.h"
#include "negotiate.h"
#include "password.h"

namespace varnok::exporter {

namespace {

inline constexpr const char REALM[] = "varnok-exporter";
inline constexpr size_t CONNECTION_MEMORY = size_t{16} * 1024;
inline constexpr int BACKLOG = 128;
inline constexpr std::chrono::seconds ANSWER_BEFORE_STOP{5};
// A hash of a password nobody knows, checked for unknown users so that a
// refusal takes as long whether the user exists or not.
inline constexpr const char UNKNOWN_USER_HASH[] =
    "$2y$10$0gEbPg5uAyJHPa1KHYVNN.S12XUdWOm.n9j.XDYJAberO5XKp00vS";

inline constexpr const char LANDING_PAGE[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>varnok-exporter</title></head>\n"
    "<body><h1>varnok-exporter</h1>\n"
    "<p>CPU times of the s390 hypervisor, for Prometheus: <a href=\"metrics\">metrics</a>.</p>\n"
    "</body></html>\n";

// What the HTTP library reports while the server starts, for the one line
// that explains a failure; once it runs, its messages about clients are
// dropped, so that hostile clients cannot flood the log.
std::mutex log_mutex;
std::string startup_log;
std::atomic<bool> started{false};

extern "C" __attribute__((format(printf, 2, 0))) void log_message(void *, const char *format,
                                                                  va_list arguments) {
    if (started.load()) {
        return;
    }
    char text[512];
    (void)std::vsnprintf(text, sizeof text, format, arguments);
    const std::lock_guard lock(log_mutex);
    startup_log = text;
    while (!startup_log.empty() && (startup_log.back() == '\n' || startup_log.back() == ' ')) {
        startup_log.pop_back();
    }
}

// A request's state: whether it was answered, and the metrics it is served,
// kept until its response has been sent. A scrape that waits for a snapshot
// is suspended, and resumed by the collector's thread.
struct Request {
    bool answered = false;
    bool waiting = false;
    bool resumed = false; // by the collector, counted until the request ends
    // Held from the scrape's registration until its suspension, so that the
    // collector cannot resume it before.
    std::mutex mutex;
    SharedExposition exposition;
};

extern "C" void request_completed(void *context, MHD_Connection *, void **state,
                                  MHD_RequestTerminationCode) {
    const auto *request = static_cast<Request *>(*state);
    if (request != nullptr && request->resumed) {
        static_cast<Server *>(context)->answered();
    }
    delete request;
    *state = nullptr;
}

MHD_Result queue_text(MHD_Connection *connection, unsigned status, const char *body,
                      const char *type, const char *allow = nullptr) {
    MHD_Response *response = MHD_create_response_from_buffer(
        std::strlen(body), const_cast<char *>(body), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) {
        return MHD_NO;
    }
    (void)MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (allow != nullptr) {
        (void)MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    }
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

bool authorized(const Server &server, MHD_Connection *connection) {
    if (server.web.users.empty()) {
        return true;
    }
    char *password = nullptr;
    char *user = MHD_basic_auth_get_username_password(connection, &password);
    const std::unique_ptr<char, decltype(&MHD_free)> user_guard(user, MHD_free);
    const std::unique_ptr<char, decltype(&MHD_free)> password_guard(password, MHD_free);
    if (user == nullptr) {
        return false;
    }
    const auto found = server.web.users.find(user);
    const bool known = found != server.web.users.end();
    const bool matches = password_matches(password != nullptr ? password : "",
                                          known ? found->second : UNKNOWN_USER_HASH);
    return known && matches;
}

MHD_Result serve_metrics(MHD_Connection *connection, const Request &request) {
    const Format format =
        negotiate_format(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept"));
    if (!request.exposition) {
        return queue_text(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                          "The metrics could not be rendered.\n", "text/plain; charset=utf-8");
    }
    const std::string &body = request.exposition->in(format);
    // The text stays in the snapshot that the request holds until it ends.
    MHD_Response *response = MHD_create_response_from_buffer(
        body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) {
        return MHD_NO;
    }
    (void)MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type(format));
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

// Serves the metrics at once where the collector has them, else suspends
// the connection until its thread has taken the snapshot.
MHD_Result scrape(Server &server, MHD_Connection *connection, Request &request) {
    std::unique_lock hold(request.mutex);
    std::optional<SharedExposition> now;
    try {
        now = server.collector.scrape([&server, &request, connection](SharedExposition exposition) {
            {
                const std::lock_guard lock(request.mutex);
                request.exposition = std::move(exposition);
                request.resumed = true;
            }
            server.resuming();
            // The request stays until the connection, resumed, is done.
            MHD_resume_connection(connection);
        });
    } catch (const std::exception &) {
        now = SharedExposition();
    }
    if (now) {
        request.exposition = std::move(*now);
        hold.unlock();
        return serve_metrics(connection, request);
    }
    request.waiting = true;
    MHD_suspend_connection(connection);
    return MHD_YES;
}

extern "C" MHD_Result handle_request(void *context, MHD_Connection *connection, const char *url,
                                     const char *method, const char *, const char *,
                                     size_t *upload_size, void **state) {
    Server &server = *static_cast<Server *>(context);
    if (*state == nullptr) {
        // Any other method is refused at once, before a body is read.
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
            std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
            return queue_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed.\n",
                              "text/plain; charset=utf-8", "GET, HEAD");
        }
        // The headers have arrived; the answer comes in the next call, so
        // that the connection can be kept alive.
        *state = new (std::nothrow) Request;
        return *state != nullptr ? MHD_YES : MHD_NO;
    }
    auto &request = *static_cast<Request *>(*state);
    if (request.waiting) {
        // Resumed: the collector has given the metrics.
        request.waiting = false;
        return serve_metrics(connection, request);
    }
    if (request.answered) {
        return MHD_YES;
    }
    request.answered = true;
    if (*upload_size != 0) {
        // No request takes a body: the connection is closed rather than
        // the body read.
        return MHD_NO;
    }
    if (!authorized(server, connection)) {
        MHD_Response *response = MHD_create_response_from_buffer(
            std::strlen("Unauthorized.\n"), const_cast<char *>("Unauthorized.\n"),
            MHD_RESPMEM_PERSISTENT);
        if (response == nullptr) {
            return MHD_NO;
        }
        (void)MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                      "text/plain; charset=utf-8");
        const MHD_Result result = MHD_queue_basic_auth_fail_response(connection, REALM, response);
        MHD_destroy_response(response);
        return result;
    }
    if (std::strcmp(url, "/metrics") == 0) {
        return scrape(server, connection, request);
    }
    if (std::strcmp(url, "/") == 0) {
        return queue_text(connection, MHD_HTTP_OK, LANDING_PAGE, "text/html; charset=utf-8");
    }
    return queue_text(connection, MHD_HTTP_NOT_FOUND, "Not found.\n", "text/plain; charset=utf-8");
}

struct AddressInfoFree {
    void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

using Socket = tool::Descriptor;

// Host and port of ADDR:PORT, [ADDR]:PORT or :PORT.
std::pair<std::string, std::string> split_address(const std::string &address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size()) {
        throw ServerError("--listen " + address + ": give ADDRESS:PORT");
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535) {
        throw ServerError("--listen " + address + ": bad port " + port);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw ServerError("--listen " + address + ": write an IPv6 address in brackets");
    }
    return {host, port};
}

std::string url_of(const sockaddr_storage &address, bool tls) {
    char host[INET6_ADDRSTRLEN] = "";
    unsigned port = 0;
    std::string text = tls ? "https://" : "http://";
    if (address.ss_family == AF_INET6) {
        const auto &inet6 = reinterpret_cast<const sockaddr_in6 &>(address);
        (void)inet_ntop(AF_INET6, &inet6.sin6_addr, host, sizeof host);
        port = ntohs(inet6.sin6_port);
        text += std::string("[") + host + "]";
    } else {
        const auto &inet = reinterpret_cast<const sockaddr_in &>(address);
        (void)inet_ntop(AF_INET, &inet.sin_addr, host, sizeof host);
        port = ntohs(inet.sin_port);
        text += host;
    }
    return text + ":" + std::to_string(port) + "/metrics";
}

// A listening socket for one address that the name resolves to.
Socket listen_on(const addrinfo &info, const std::string &address) {
    Socket socket(::socket(info.ai_family, info.ai_socktype | SOCK_CLOEXEC, info.ai_protocol));
    if (socket.get() < 0) {
        throw ServerError("--listen " + address + ": " + std::strerror(errno));
    }
    const int on = 1;
    (void)setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (info.ai_family == AF_INET6) {
        (void)setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(socket.get(), info.ai_addr, info.ai_addrlen) != 0 ||
        listen(socket.get(), BACKLOG) != 0) {
        throw ServerError("--listen " + address + ": " + std::strerror(errno));
    }
    return socket;
}

} // namespace

Server::Server(Collector &collector_, const WebConfig &web_, const ServerOptions &options)
    : collector(collector_), web(web_) {
    if (web.tls() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        throw ServerError("TLS is configured, but the HTTP library was built without it");
    }
    try {
        for (const std::string &address : options.listen) {
            const auto [host, port] = split_address(address);
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
            addrinfo *found = nullptr;
            const int error =
                getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
            if (error != 0) {
                throw ServerError("--listen " + address + ": " + gai_strerror(error));
            }
            const std::unique_ptr<addrinfo, AddressInfoFree> list(found);
            for (const addrinfo *info = found; info != nullptr; info = info->ai_next) {
                Socket socket = listen_on(*info, address);
                sockaddr_storage bound{};
                socklen_t length = sizeof bound;
                (void)getsockname(socket.get(), reinterpret_cast<sockaddr *>(&bound), &length);
                unsigned flags =
                    MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
                if (web.tls()) {
                    flags |= MHD_USE_TLS;
                }
                // Options that do not apply without TLS end the list early.
                const MHD_OptionItem tls_options[] = {
                    {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(web.certificate.c_str())},
                    {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(web.key.c_str())},
                    {MHD_OPTION_HTTPS_PRIORITIES, 0,
                     const_cast<char *>(web.tls_priorities.c_str())},
                    {MHD_OPTION_END, 0, nullptr},
                };
                const MHD_OptionItem no_options[] = {{MHD_OPTION_END, 0, nullptr}};
                {
                    const std::lock_guard lock(log_mutex);
                    startup_log.clear();
                }
                MHD_Daemon *daemon = MHD_start_daemon(
                    flags, 0, nullptr, nullptr, handle_request, this, MHD_OPTION_EXTERNAL_LOGGER,
                    log_message, nullptr, MHD_OPTION_LISTEN_SOCKET, socket.get(),
                    MHD_OPTION_THREAD_POOL_SIZE, options.threads, MHD_OPTION_CONNECTION_LIMIT,
                    options.max_connections, MHD_OPTION_CONNECTION_TIMEOUT, options.timeout,
                    MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,
                    MHD_OPTION_NOTIFY_COMPLETED, request_completed, this, MHD_OPTION_ARRAY,
                    web.tls() ? tls_options : no_options, MHD_OPTION_END);
                if (daemon == nullptr) {
                    const std::lock_guard lock(log_mutex);
                    throw ServerError(
                        "--listen " + address + ": cannot serve" +
                        (web.tls() ? " with " + web.certificate_file + " and " + web.key_file
                                   : std::string()) +
                        (startup_log.empty() ? "" : ": " + startup_log));
                }
                // The daemon closes the socket when it stops.
                (void)socket.release();
                daemons_.push_back(daemon);
                urls_.push_back(url_of(bound, web.tls()));
            }
        }
    } catch (...) {
        collector.stop();
        for (MHD_Daemon *daemon : daemons_) {
            MHD_stop_daemon(daemon);
        }
        throw;
    }
    started.store(true);
}

void Server::resuming() {
    const std::lock_guard lock(answering_mutex_);
    ++answering_;
}

void Server::answered() {
    const std::lock_guard lock(answering_mutex_);
    if (--answering_ == 0) {
        all_answered_.notify_all();
    }
}

Server::~Server() {
    // No scrape may stay suspended when the daemons stop, and those resumed
    // get their answer (for a few seconds at most) before the connections
    // close.
    collector.stop();
    {
        std::unique_lock lock(answering_mutex_);
        (void)all_answered_.wait_for(lock, ANSWER_BEFORE_STOP, [this] { return answering_ == 0; });
    }
    for (MHD_Daemon *daemon : daemons_) {
        MHD_stop_daemon(daemon);
    }
}

} // namespace varnok::exporter
