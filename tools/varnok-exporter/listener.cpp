// SPDX-License-Identifier: MIT
#include "listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace varnok::exporter {

namespace {

// Connections accepted by the kernel before the server takes them: room
// for a crowd of reconnecting clients, so that a good one is not turned
// away to its retry a second later (the kernel bounds it by somaxconn).
inline constexpr int BACKLOG = 4096;

struct AddressInfoFree {
    void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

// Host and port of ADDR:PORT, [ADDR]:PORT or :PORT.
std::pair<std::string, std::string> split_address(const std::string &address) {
    // The last colon parts host from port, so [::1]:9815 gives [::1] and 9815. A bare ::1 gives
    // the host ":" and the port 1, and the bracket check below then refuses it.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size()) {
        throw ServerError("--web.listen-address " + address + ": give ADDRESS:PORT");
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    // The tests run in this order so that stoul sees one to five digits and can neither fail nor
    // overflow; 99999 gets that far and the range stops it. Port 0 passes.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535) {
        throw ServerError("--web.listen-address " + address + ": bad port " + port);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw ServerError("--web.listen-address " + address +
                          ": write an IPv6 address in brackets");
    }
    return {host, port};
}

std::string authority_of(const sockaddr_storage &address) {
    char host[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto &inet6 = reinterpret_cast<const sockaddr_in6 &>(address);
        (void)inet_ntop(AF_INET6, &inet6.sin6_addr, host, sizeof host);
        return std::string("[") + host + "]:" + std::to_string(ntohs(inet6.sin6_port));
    }
    const auto &inet = reinterpret_cast<const sockaddr_in &>(address);
    (void)inet_ntop(AF_INET, &inet.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(inet.sin_port));
}

// A listening socket for one address that the name resolves to.
Listener listen_at(const addrinfo &info, const std::string &address) {
    Socket socket(::socket(info.ai_family, info.ai_socktype | SOCK_CLOEXEC, info.ai_protocol));
    if (socket.get() < 0) {
        throw ServerError("--web.listen-address " + address + ": " + std::strerror(errno));
    }
    // Both options have to be set before bind. The first lets a restarted server bind while
    // connections of the old one linger in TIME_WAIT.
    const int on = 1;
    (void)setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // For :PORT the resolver can give the wildcard of both families. Without this option the IPv6
    // socket could claim the IPv4 port too, and one of the two binds would fail.
    if (info.ai_family == AF_INET6) {
        (void)setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(socket.get(), info.ai_addr, info.ai_addrlen) != 0 ||
        listen(socket.get(), BACKLOG) != 0) {
        throw ServerError("--web.listen-address " + address + ": " + std::strerror(errno));
    }
    // Read back from the kernel because it replaces a requested port 0 with one of its choice.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    (void)getsockname(socket.get(), reinterpret_cast<sockaddr *>(&bound), &length);
    return Listener{std::move(socket), authority_of(bound)};
}

} // namespace

// One address that fails ends the whole call: listen_at throws, and no partial list is returned.
std::vector<Listener> listen_on(const std::string &address) {
    const auto [host, port] = split_address(address);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE turns the null host of :PORT into the wildcard addresses, and AI_NUMERICSERV
    // keeps the port from being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int error =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (error != 0) {
        throw ServerError("--web.listen-address " + address + ": " + gai_strerror(error));
    }
    const std::unique_ptr<addrinfo, AddressInfoFree> list(found);
    std::vector<Listener> listeners;
    for (const addrinfo *info = found; info != nullptr; info = info->ai_next) {
        listeners.push_back(listen_at(*info, address));
    }
    return listeners;
}

} // namespace varnok::exporter
