// SPDX-License-Identifier: MIT
#include "password.h"

#include <crypt.h>

#include <memory>

namespace varnok::exporter {

namespace {

// crypt's output for a password and a hash, or "" when crypt refuses.
std::string hash_with(const std::string &password, const std::string &hash) {
    // The work area is large (about 32 KiB): not for the stack of a server
    // thread.
    auto data = std::make_unique<crypt_data>();
    const char *result =
        crypt_rn(password.c_str(), hash.c_str(), data.get(), static_cast<int>(sizeof *data));
    // A failure gives NULL or a text starting with '*', which no hash has.
    if (result == nullptr || *result == '*') {
        return std::string();
    }
    return result;
}

} // namespace

bool usable_bcrypt_hash(const std::string &hash) {
    if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"))) {
        return false;
    }
    return hash_with("", hash).size() == hash.size();
}

bool password_matches(const std::string &password, const std::string &hash) {
    const std::string computed = hash_with(password, hash);
    if (computed.size() != hash.size() || hash.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < hash.size(); ++i) {
        difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    }
    return difference == 0;
}

} // namespace varnok::exporter
