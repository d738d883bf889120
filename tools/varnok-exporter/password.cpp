// SPDX-License-Identifier: MIT
#include "password.h"

#include <crypt.h>

#include <memory>
#include <string_view>

namespace varnok::exporter {

namespace {

inline constexpr std::string_view BCRYPT_ALPHABET =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr size_t SALT_AND_HASH = 53;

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

std::optional<unsigned> bcrypt_cost(const std::string &hash) {
    // $2b$10$ and 53 characters.
    if (hash.size() != 7 + SALT_AND_HASH ||
        !(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$")) ||
        hash[6] != '$' || hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') {
        return std::nullopt;
    }
    const unsigned cost = static_cast<unsigned>((hash[4] - '0') * 10 + (hash[5] - '0'));
    if (cost < 4 || cost > 31 || hash.find_first_not_of(BCRYPT_ALPHABET, 7) != std::string::npos) {
        return std::nullopt;
    }
    return cost;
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
