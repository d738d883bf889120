// SPDX-License-Identifier: MIT
// The server's certificate chain and key in the TLS library's form, handed
// to each handshake: a pair read again from changed files serves the
// handshakes after it, without a restart.
#ifndef VARNOK_EXPORTER_TLS_IDENTITY_H
#define VARNOK_EXPORTER_TLS_IDENTITY_H

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <array>
#include <memory>
#include <string>

namespace varnok::exporter {

class TlsIdentity {
  public:
    // From PEM texts; throws ConfigError naming the files when they cannot
    // be used or the key is not the certificate's.
    TlsIdentity(const std::string &certificate, const std::string &key,
                const std::string &certificate_file, const std::string &key_file);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;

    // The identity in use, for a handshake; -1 when there is none.
    static int hand_out(gnutls_pcert_st **chain, unsigned *length, gnutls_privkey_t *key);

  private:
    void release();

    static constexpr unsigned MAX_CHAIN = 16;
    std::array<gnutls_pcert_st, MAX_CHAIN> chain_{};
    unsigned length_ = 0;
    gnutls_privkey_t key_ = nullptr;
};

// The identity for the handshakes from now on. The ones before stay alive
// for a while, for handshakes that started with them.
void use_identity(std::shared_ptr<const TlsIdentity> identity);

// The HTTP library's certificate callback: the identity in use.
extern "C" int retrieve_identity(gnutls_session_t session, const gnutls_datum_t *authorities,
                                 int authority_count, const gnutls_pk_algorithm_t *algorithms,
                                 int algorithm_count, gnutls_pcert_st **chain, unsigned *length,
                                 gnutls_privkey_t *key);

} // namespace varnok::exporter

#endif
