// SPDX-License-Identifier: MIT
#include "tls_identity.h"

#include <deque>
#include <mutex>

#include "web_config.h"

namespace varnok::exporter {

namespace {

// Identities replaced, kept for the handshakes under way: a file changes
// at most once a second, a handshake takes far less.
inline constexpr size_t RETIRED_KEPT = 8;

// Guards the two variables below: handshakes read them on the HTTP library's threads while a
// reload replaces them.
std::mutex identity_mutex;
// Null before the first identity is set, without TLS, and after shutdown.
std::shared_ptr<const TlsIdentity> current_identity;
// Oldest first.
std::deque<std::shared_ptr<const TlsIdentity>> retired_identities;

// Borrows the text without copying it: the string must outlive the datum. The const_cast only
// suits the library's type.
gnutls_datum_t datum_of(const std::string &text) {
    return gnutls_datum_t{reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())),
                          static_cast<unsigned>(text.size())};
}

// Whether key signs what the certificate's public key verifies.
bool key_matches(gnutls_privkey_t key, gnutls_pubkey_t public_key) {
    // The content does not matter, only that the same bytes are signed and verified.
    static const char PROBE[] = "varnok-exporter: does the key match the certificate?";
    const gnutls_datum_t data{reinterpret_cast<unsigned char *>(const_cast<char *>(PROBE)),
                              sizeof PROBE - 1};
    gnutls_datum_t signature{nullptr, 0};
    if (gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA256, 0, &data, &signature) < 0) {
        return false;
    }
    // The algorithm follows from the private key's type, so a key of another type than the
    // certificate's fails the verification as well.
    const auto algorithm = gnutls_pk_to_sign(
        static_cast<gnutls_pk_algorithm_t>(gnutls_privkey_get_pk_algorithm(key, nullptr)),
        GNUTLS_DIG_SHA256);
    const bool verified =
        gnutls_pubkey_verify_data2(public_key, algorithm, 0, &data, &signature) >= 0;
    gnutls_free(signature.data);
    return verified;
}

} // namespace

// The destructor does not run for a constructor that throws, so each failure calls release itself
// before throwing.
TlsIdentity::TlsIdentity(const std::string &certificate, const std::string &key,
                         const std::string &certificate_file, const std::string &key_file) {
    const gnutls_datum_t certificate_data = datum_of(certificate);
    // Goes in as the room in chain_ and comes back as the number of certificates imported.
    length_ = MAX_CHAIN;
    if (gnutls_pcert_list_import_x509_raw(chain_.data(), &length_, &certificate_data,
                                          GNUTLS_X509_FMT_PEM, 0) < 0 ||
        length_ == 0) {
        // After a failed import length_ may still hold the capacity, and release would then free
        // entries that were never filled.
        length_ = 0;
        release();
        throw ConfigError("certificate file " + certificate_file +
                          ": no certificate chain the TLS library can use");
    }
    const gnutls_datum_t key_data = datum_of(key);
    if (gnutls_privkey_init(&key_) < 0 ||
        gnutls_privkey_import_x509_raw(key_, &key_data, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
        release();
        throw ConfigError("key file " + key_file + ": no private key the TLS library can use");
    }
    // Compares with the first certificate, which must be the server's own; those after it are its
    // issuers.
    if (!key_matches(key_, chain_[0].pubkey)) {
        release();
        throw ConfigError("key file " + key_file + ": not the key of certificate file " +
                          certificate_file);
    }
}

TlsIdentity::~TlsIdentity() {
    release();
}

// What the constructor made, also when it fails half way.
void TlsIdentity::release() {
    for (unsigned i = 0; i < length_; ++i) {
        gnutls_pcert_deinit(&chain_[i]);
    }
    length_ = 0;
    if (key_ != nullptr) {
        gnutls_privkey_deinit(key_);
        key_ = nullptr;
    }
}

// The pointers handed out are used after the lock is gone and hold no reference. What keeps them
// valid is that use_identity retires an identity instead of dropping it at once.
int TlsIdentity::hand_out(gnutls_pcert_st **chain, unsigned *length, gnutls_privkey_t *key) {
    const std::lock_guard lock(identity_mutex);
    if (!current_identity) {
        return -1;
    }
    // The library reads them and frees nothing.
    auto &identity = const_cast<TlsIdentity &>(*current_identity);
    *chain = identity.chain_.data();
    *length = identity.length_;
    *key = identity.key_;
    return 0;
}

// With eight kept, the ninth replacement drops the oldest. Null drops the current and all retired
// ones together, so it may come only when no handshake can be running: Server passes it after its
// daemons have stopped.
void use_identity(std::shared_ptr<const TlsIdentity> identity) {
    const std::lock_guard lock(identity_mutex);
    if (current_identity) {
        retired_identities.push_back(std::move(current_identity));
        if (retired_identities.size() > RETIRED_KEPT) {
            retired_identities.pop_front();
        }
    }
    current_identity = std::move(identity);
    if (!current_identity) {
        retired_identities.clear();
    }
}

extern "C" int retrieve_identity(gnutls_session_t, const gnutls_datum_t *, int,
                                 const gnutls_pk_algorithm_t *, int, gnutls_pcert_st **chain,
                                 unsigned *length, gnutls_privkey_t *key) {
    return TlsIdentity::hand_out(chain, length, key);
}

} // namespace varnok::exporter
