// SPDX-License-Identifier: MIT
// The listening sockets of the server: one for each address that an
// ADDR:PORT, [ADDR6]:PORT or :PORT resolves to.
#ifndef VARNOK_EXPORTER_LISTENER_H
#define VARNOK_EXPORTER_LISTENER_H

#include <stdexcept>
#include <string>
#include <vector>

#include "descriptor.h"

namespace varnok::exporter {

// A server that cannot start; what() is one line.
class ServerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Socket = tool::Descriptor;

struct Listener {
    Socket socket;
    std::string authority; // 127.0.0.1:9815 or [::1]:9815, the port as bound
};

// Listens on every address that address resolves to; throws ServerError.
std::vector<Listener> listen_on(const std::string &address);

} // namespace varnok::exporter

#endif
