// SPDX-License-Identifier: MIT
// The HTTP server: GET and HEAD of /metrics and of a landing page at /, on
// one or more addresses, with optional TLS, client certificates and basic
// authentication, the connections watched so that no client can hold them
// all.
#ifndef VARNOK_EXPORTER_SERVER_H
#define VARNOK_EXPORTER_SERVER_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "authenticator.h"
#include "collector.h"
#include "connection_watch.h"
#include "listener.h"
#include "sampler.h"
#include "web_config.h"

struct MHD_Daemon;

namespace varnok::exporter {

struct ServerOptions {
    std::vector<std::string> listen; // ADDR:PORT, [ADDR6]:PORT or :PORT
    unsigned max_connections = 2048; // per address
    unsigned max_per_client = 64;    // per address, from one client address
    unsigned timeout = 10;           // seconds a connection may stay idle
    unsigned header_timeout = 5;     // seconds for all of a request's headers
    unsigned threads = 4;            // per address
};

// Connections that the HTTP library takes beyond the limit, each closing the
// oldest one that waits for its request.
inline constexpr unsigned EVICTION_ROOM = 64;

using SharedWebConfig = std::shared_ptr<const WebConfig>;

class Server {
  public:
    // Listens and serves from threads of its own until destroyed, the
    // snapshots from a collector of its own. config_file: where web came
    // from, read again when it changes (nothing: no such file).
    Server(Sampler &sampler, const WebConfig &web, std::optional<std::string> config_file,
           const ServerOptions &options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // The addresses listened on, as URLs of the metrics.
    [[nodiscard]] const std::vector<std::string> &urls() const { return urls_; }

    // Used by the request handler.
    [[nodiscard]] Collector &collector() { return collector_; }
    [[nodiscard]] Authenticator &authenticator() { return authenticator_; }
    [[nodiscard]] ConnectionWatch &watch() { return watch_; }
    // The web configuration now: read again first when its files changed
    // (looked at once a second at most); a new one that is wrong is logged
    // and the one before kept.
    SharedWebConfig web();

    // Requests resumed from a suspension and not yet ended: a stop waits
    // for them before it closes the connections.
    void resuming();
    void answered();

  private:
    void start(Listener &listener, const ServerOptions &options);
    void reload();
    void stop();

    Collector collector_;
    Authenticator authenticator_;
    ConnectionWatch watch_;
    std::mutex web_mutex_;
    SharedWebConfig web_;
    std::optional<std::string> config_file_;
    long web_checked_ = 0; // the second of the last look at its files
    std::mutex answering_mutex_;
    std::condition_variable all_answered_;
    int answering_ = 0;
    std::vector<MHD_Daemon *> daemons_;
    std::vector<std::string> urls_;
};

} // namespace varnok::exporter

#endif
