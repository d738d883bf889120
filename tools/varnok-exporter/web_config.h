// SPDX-License-Identifier: MIT
// The web configuration file that Prometheus exporters share: TLS from
// certificate and key files, basic authentication with bcrypt hashes.
#ifndef VARNOK_EXPORTER_WEB_CONFIG_H
#define VARNOK_EXPORTER_WEB_CONFIG_H

#include <map>
#include <stdexcept>
#include <string>

namespace varnok::exporter {

// A file that cannot be used; what() is one line naming the file and why.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct WebConfig {
    // PEM texts and the files they come from; empty when TLS is off.
    std::string certificate;
    std::string key;
    std::string certificate_file;
    std::string key_file;
    // The TLS library's priority string for the versions allowed.
    std::string tls_priorities;
    // User name to bcrypt hash; empty when no authentication is asked for.
    std::map<std::string, std::string> users;

    [[nodiscard]] bool tls() const { return !certificate.empty(); }
};

// Reads and checks the file. Paths in it are relative to its directory.
// Keys the exporter does not know or support are refused rather than
// ignored, so that a setting never silently goes missing.
WebConfig load_web_config(const std::string &path);

} // namespace varnok::exporter

#endif
