// SPDX-License-Identifier: MIT
// Passwords checked against bcrypt hashes through the C library's crypt.
#ifndef VARNOK_EXPORTER_PASSWORD_H
#define VARNOK_EXPORTER_PASSWORD_H

#include <string>

namespace varnok::exporter {

// Whether hash is a bcrypt hash ($2a$, $2b$ or $2y$) that crypt accepts.
bool usable_bcrypt_hash(const std::string &hash);

// Whether password hashes to hash. Thread-safe; compares in constant time.
bool password_matches(const std::string &password, const std::string &hash);

} // namespace varnok::exporter

#endif
