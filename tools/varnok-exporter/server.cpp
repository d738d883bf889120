// SPDX-License-Identifier: MIT
#include "server.h"

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "http.h"
#include "tls_identity.h"

namespace varnok::exporter {

namespace {

inline constexpr size_t CONNECTION_MEMORY = size_t{16} * 1024;
inline constexpr std::chrono::seconds ANSWER_BEFORE_STOP{5};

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

void log_line(const std::string &line) {
    (void)std::fprintf(stderr, "varnok-exporter: %s\n", line.c_str());
}

} // namespace

Server::Server(Sampler &sampler, const WebConfig &web, std::optional<std::string> config_file,
               const ServerOptions &options)
    : collector_(sampler),
      watch_(options.max_connections, std::chrono::seconds(options.header_timeout)),
      web_(std::make_shared<const WebConfig>(web)), config_file_(std::move(config_file)),
      web_checked_(static_cast<long>(std::time(nullptr))) {
    if (web.tls() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        throw ServerError("TLS is configured, but the HTTP library was built without it");
    }
    authenticator_.set_users(web.users);
    use_identity(web.identity);
    try {
        for (const std::string &address : options.listen) {
            for (Listener &listener : listen_on(address)) {
                start(listener, options);
            }
        }
    } catch (...) {
        stop();
        use_identity(nullptr);
        throw;
    }
    started.store(true);
}

void Server::start(Listener &listener, const ServerOptions &options) {
    const WebConfig &web = *web_;
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    if (web.tls()) {
        flags |= MHD_USE_TLS;
    }
    // Options that do not apply end the list early.
    const MHD_OptionItem tls_options[] = {
        {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void *>(&retrieve_identity)},
        {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char *>(web.tls_priorities.c_str())},
        {web.client_auth != ClientAuth::none ? MHD_OPTION_HTTPS_MEM_TRUST : MHD_OPTION_END, 0,
         const_cast<char *>(web.client_ca.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    const MHD_OptionItem no_options[] = {{MHD_OPTION_END, 0, nullptr}};
    {
        const std::lock_guard lock(log_mutex);
        startup_log.clear();
    }
    // The library's own limit leaves room above the watch's: a connection
    // beyond the watch's limit is taken, and closes the oldest one that has
    // not sent its request.
    const unsigned room = options.max_connections + EVICTION_ROOM;
    MHD_Daemon *daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, handle_request, this, MHD_OPTION_EXTERNAL_LOGGER, log_message,
        nullptr, MHD_OPTION_LISTEN_SOCKET, listener.socket.get(), MHD_OPTION_THREAD_POOL_SIZE,
        options.threads, MHD_OPTION_CONNECTION_LIMIT, room, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        options.max_per_client, MHD_OPTION_CONNECTION_TIMEOUT, options.timeout,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED,
        request_completed, this, MHD_OPTION_NOTIFY_CONNECTION, connection_changed, this,
        MHD_OPTION_UNESCAPE_CALLBACK, url_as_sent, this, MHD_OPTION_ARRAY,
        web.tls() ? tls_options : no_options, MHD_OPTION_END);
    if (daemon == nullptr) {
        const std::lock_guard lock(log_mutex);
        throw ServerError(
            "--web.listen-address " + listener.authority + ": cannot serve" +
            (web.tls() ? " with " + web.certificate_file + " and " + web.key_file : std::string()) +
            (startup_log.empty() ? "" : ": " + startup_log));
    }
    // The daemon closes the socket when it stops.
    (void)listener.socket.release();
    daemons_.push_back(daemon);
    urls_.push_back((web.tls() ? "https://" : "http://") + listener.authority + "/metrics");
}

SharedWebConfig Server::web() {
    const std::lock_guard lock(web_mutex_);
    const long now = static_cast<long>(std::time(nullptr));
    if (!config_file_ || now == web_checked_) {
        return web_;
    }
    web_checked_ = now;
    if (files_changed(web_->files)) {
        reload();
    }
    return web_;
}

// The configuration read again: its users and the server's certificate and
// key take effect; what the TLS library was started with stays.
void Server::reload() {
    try {
        WebConfig next = load_web_config(*config_file_);
        if (next.tls() != web_->tls()) {
            throw ConfigError("web config " + *config_file_ +
                              ": TLS is turned on or off only by a restart");
        }
        for (const std::string &warning : next.warnings) {
            log_line(warning);
        }
        if (next.client_ca != web_->client_ca || next.client_auth != web_->client_auth ||
            next.tls_priorities != web_->tls_priorities) {
            log_line("web config " + *config_file_ +
                     ": client_ca_file, client_auth_type and the TLS versions change only by "
                     "a restart");
            next.client_ca = web_->client_ca;
            next.client_auth = web_->client_auth;
            next.tls_priorities = web_->tls_priorities;
        }
        authenticator_.set_users(next.users);
        if (next.tls()) {
            use_identity(next.identity);
        }
        log_line("web config " + *config_file_ + " read again");
        web_ = std::make_shared<const WebConfig>(std::move(next));
    } catch (const std::exception &error) {
        log_line(std::string(error.what()) + "; the previous configuration stays");
        // Not again until the files change once more.
        auto kept = std::make_shared<WebConfig>(*web_);
        kept->files.clear();
        for (const FileStamp &file : web_->files) {
            kept->files.push_back(stamp_file(file.path));
        }
        web_ = std::move(kept);
    }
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

// No request may stay suspended when the daemons stop: the authenticator
// and the collector answer those that wait, and those resumed get their
// answer (for a few seconds at most) before the connections close.
void Server::stop() {
    authenticator_.stop();
    collector_.stop();
    {
        std::unique_lock lock(answering_mutex_);
        (void)all_answered_.wait_for(lock, ANSWER_BEFORE_STOP, [this] { return answering_ == 0; });
    }
    for (MHD_Daemon *daemon : daemons_) {
        MHD_stop_daemon(daemon);
    }
    daemons_.clear();
}

Server::~Server() {
    stop();
    use_identity(nullptr);
}

} // namespace varnok::exporter
