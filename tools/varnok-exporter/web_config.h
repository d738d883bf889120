// SPDX-License-Identifier: MIT
// The web configuration file that Prometheus exporters share: TLS from
// certificate and key files, client certificates, basic authentication with
// bcrypt hashes.
#ifndef VARNOK_EXPORTER_WEB_CONFIG_H
#define VARNOK_EXPORTER_WEB_CONFIG_H

#include <sys/stat.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnok::exporter {

class TlsIdentity;

// A file that cannot be used; what() is one line naming the file and why.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the server asks of a client's certificate, as client_auth_type says.
enum class ClientAuth {
    none,               // NoClientCert
    request,            // RequestClientCert: asked for, not needed
    require_any,        // RequireAnyClientCert: needed, not verified
    verify_if_given,    // VerifyClientCertIfGiven
    require_and_verify, // RequireAndVerifyClientCert
};

// A file the configuration was read from, as it was then.
struct FileStamp {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};

struct WebConfig {
    // PEM texts and the files they come from; empty when TLS is off.
    std::string certificate;
    std::string key;
    std::string certificate_file;
    std::string key_file;
    // Both, checked to belong together, for the handshakes.
    std::shared_ptr<const TlsIdentity> identity;
    // The certificates of the authorities that sign clients' certificates.
    std::string client_ca;
    ClientAuth client_auth = ClientAuth::none;
    // The TLS library's priority string for the versions allowed.
    std::string tls_priorities;
    // User name to bcrypt hash; empty when no authentication is asked for.
    std::map<std::string, std::string> users;
    // Lines to log: what is allowed but unwise (a key that others can read).
    std::vector<std::string> warnings;
    // The file itself and those it names, to tell when any has changed.
    std::vector<FileStamp> files;

    [[nodiscard]] bool tls() const { return !certificate.empty(); }
};

// Reads and checks the file. Paths in it are relative to its directory.
// Keys the exporter does not know or support are refused rather than
// ignored, so that a setting never silently goes missing. No hash is run:
// a cost above MAX_BCRYPT_COST is refused.
WebConfig load_web_config(const std::string &path);

// The file as it is now; all zero but the path when it cannot be found.
FileStamp stamp_file(const std::string &path);

// Whether any of the files differs now from when the configuration was read
// (or can no longer be found).
bool files_changed(const std::vector<FileStamp> &files);

} // namespace varnok::exporter

#endif
