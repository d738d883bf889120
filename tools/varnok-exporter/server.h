// SPDX-License-Identifier: MIT
// The HTTP server: GET and HEAD of /metrics and of a landing page at /, on
// one or more addresses, with optional TLS and basic authentication.
#ifndef VARNOK_EXPORTER_SERVER_H
#define VARNOK_EXPORTER_SERVER_H

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector.h"
#include "web_config.h"

struct MHD_Daemon;

namespace varnok::exporter {

// A server that cannot start; what() is one line.
class ServerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    std::vector<std::string> listen; // ADDR:PORT, [ADDR6]:PORT or :PORT
    unsigned max_connections = 2048; // per address
    unsigned timeout = 10;           // seconds a connection may stay idle
    unsigned threads = 4;            // per address
};

class Server {
  public:
    // Listens and serves from threads of its own until destroyed.
    Server(Collector &collector, const WebConfig &web, const ServerOptions &options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // The addresses listened on, as URLs of the metrics.
    [[nodiscard]] const std::vector<std::string> &urls() const { return urls_; }

    // Used by the request handler.
    Collector &collector;
    const WebConfig &web;

    // Scrapes resumed with their metrics and not yet answered: a stop waits
    // for them before it closes the connections.
    void resuming();
    void answered();

  private:
    std::mutex answering_mutex_;
    std::condition_variable all_answered_;
    int answering_ = 0;
    std::vector<MHD_Daemon *> daemons_;
    std::vector<std::string> urls_;
};

} // namespace varnok::exporter

#endif
