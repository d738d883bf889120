// SPDX-License-Identifier: MIT
// Passwords checked against bcrypt hashes through the C library's crypt.
#ifndef VARNOK_EXPORTER_PASSWORD_H
#define VARNOK_EXPORTER_PASSWORD_H

#include <optional>
#include <string>

namespace varnok::exporter {

// The highest cost accepted: a check at cost 14 takes about a second.
inline constexpr unsigned MAX_BCRYPT_COST = 14;
// bcrypt reads no more of a password than this.
inline constexpr size_t MAX_PASSWORD_BYTES = 72;

// The cost of a bcrypt hash ($2a$, $2b$ or $2y$, a cost of 04 to 31, 22
// characters of salt and 31 of hash), read from its text without running
// it; nothing when it is not one.
std::optional<unsigned> bcrypt_cost(const std::string &hash);

// Whether password hashes to hash. Thread-safe; compares in constant time.
bool password_matches(const std::string &password, const std::string &hash);

} // namespace varnok::exporter

#endif
