// SPDX-License-Identifier: MIT
#include "authenticator.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "header_text.h"
#include "password.h"

namespace varnok::exporter {

namespace {

inline constexpr size_t VERIFIED_KEPT = 1024;
// The check being run has left the queue and does not count towards this.
inline constexpr size_t CHECKS_WAITING = 64;
inline constexpr size_t KEY_BYTES = 32;
inline constexpr std::string_view BCRYPT_ALPHABET =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_bytes(size_t count) {
    std::string bytes(count, '\0');
    if (gnutls_rnd(GNUTLS_RND_KEY, bytes.data(), bytes.size()) != 0) {
        throw std::runtime_error("no random numbers for the authentication");
    }
    return bytes;
}

std::string hmac(const std::string &key, const std::string &message) {
    std::string out(gnutls_hmac_get_len(GNUTLS_MAC_SHA256), '\0');
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), message.data(), message.size(),
                         out.data()) != 0) {
        throw std::runtime_error("no digest for the authentication");
    }
    return out;
}

// A bcrypt hash of the cost that no password matches: random salt and
// hash, which crypt takes as they are.
std::string unmatchable_hash(unsigned cost) {
    // 22 characters of salt and 31 of hash follow the prefix.
    const std::string random = random_bytes(53);
    // The cost is written as two digits, 5 as "05", so it must be below 100.
    std::string hash = "$2b$" + std::string(1, static_cast<char>('0' + cost / 10)) +
                       static_cast<char>('0' + cost % 10) + "$";
    for (size_t i = 0; i < random.size(); ++i) {
        // Unsigned, since a negative char would spoil the index. 256 is a multiple of both 64 and
        // 4, so the remainders favour no character.
        const auto byte = static_cast<unsigned char>(random[i]);
        // The salt's last character carries 2 bits: one of . O e u.
        hash += i == 21 ? ".Oeu"[byte % 4] : BCRYPT_ALPHABET[byte % BCRYPT_ALPHABET.size()];
    }
    return hash;
}

} // namespace

std::optional<Credentials> basic_credentials(const char *header) {
    if (header == nullptr) {
        return std::nullopt;
    }
    std::string_view text(header);
    const size_t space = text.find(' ');
    if (space == std::string_view::npos || !same_ignoring_case(text.substr(0, space), "basic")) {
        return std::nullopt;
    }
    text = trim(text.substr(space));
    // The datum's pointer is not const, but the decoder only reads its input, so the header is not
    // changed.
    const gnutls_datum_t encoded{reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())),
                                 static_cast<unsigned>(text.size())};
    gnutls_datum_t decoded{nullptr, 0};
    if (text.empty() || gnutls_base64_decode2(&encoded, &decoded) != 0) {
        return std::nullopt;
    }
    // Copied by length, so that a NUL byte inside survives to be found below.
    const std::string plain(reinterpret_cast<const char *>(decoded.data), decoded.size);
    gnutls_free(decoded.data);
    // Only the first colon separates: "ann:a:b" is the user "ann" with the password "a:b".
    const size_t colon = plain.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    Credentials credentials{plain.substr(0, colon), plain.substr(colon + 1)};
    if (credentials.password.find('\0') != std::string::npos ||
        credentials.user.find('\0') != std::string::npos ||
        credentials.password.size() > MAX_PASSWORD_BYTES) {
        return std::nullopt;
    }
    return credentials;
}

// The thread may enter run() at once. thread_ is declared last in the class, so the mutex, the
// queue and stopping_ are constructed before it starts.
Authenticator::Authenticator() : key_(random_bytes(KEY_BYTES)), thread_([this] { run(); }) {}

Authenticator::~Authenticator() {
    stop();
}

// Random hashes are prepared before locking, one per distinct cost; a hash whose cost can't be
// read counts as MAX_BCRYPT_COST. Both maps change under one lock, so whenever users_ has entries
// unmatchable_ has too, as hash_for needs.
void Authenticator::set_users(const std::map<std::string, std::string> &users) {
    std::map<unsigned, std::string> unmatchable;
    for (const auto &[user, hash] : users) {
        const unsigned cost = bcrypt_cost(hash).value_or(MAX_BCRYPT_COST);
        if (unmatchable.find(cost) == unmatchable.end()) {
            unmatchable[cost] = unmatchable_hash(cost);
        }
    }
    const std::lock_guard lock(mutex_);
    users_ = users;
    unmatchable_ = std::move(unmatchable);
    verified_.clear();
    lookup_.clear();
}

bool Authenticator::required() const {
    const std::lock_guard lock(mutex_);
    return !users_.empty();
}

// The NUL bytes keep the fields apart: without them "ab" with "c" and "a" with "bc" would give one
// digest. basic_credentials refuses NUL in either field. Including the hash ties the digest to the
// user's current entry.
std::string Authenticator::digest(const Credentials &credentials, const std::string &hash) const {
    std::string message = credentials.user;
    message += '\0';
    message += credentials.password;
    message += '\0';
    message += hash;
    return hmac(key_, message);
}

// The caller holds mutex_ and copies the result before releasing it, because set_users replaces
// the maps that the reference points into.
const std::string &Authenticator::hash_for(const std::string &user) const {
    const auto found = users_.find(user);
    if (found != users_.end()) {
        return found->second;
    }
    // The same cost for the same name, whichever of the users' it is.
    const std::string pick = hmac(key_, "unknown user\n" + user);
    auto chosen = unmatchable_.begin();
    // A first byte of 200 with 3 costs picks index 200 % 3 = 2, the third. The map can't be empty
    // here, since check returns earlier when there are no users.
    std::advance(chosen, static_cast<unsigned char>(pick[0]) % unmatchable_.size());
    return chosen->second;
}

// verdict is called only after pending; for granted and busy it is dropped. As the other thread
// can take the job once the lock is released, verdict may run before the caller has seen the
// result.
Authenticator::Check Authenticator::check(const Credentials &credentials, Verdict verdict) {
    const std::lock_guard lock(mutex_);
    if (users_.empty()) {
        return Check::granted;
    }
    const std::string &hash = hash_for(credentials.user);
    std::string key = digest(credentials, hash);
    const auto found = lookup_.find(key);
    if (found != lookup_.end()) {
        // Splicing moves the entry to the front without invalidating its iterator, so lookup_
        // needs no update.
        verified_.splice(verified_.begin(), verified_, found->second);
        return Check::granted;
    }
    // After stop() no thread would take the job, so it is not queued.
    if (stopping_ || jobs_.size() >= CHECKS_WAITING) {
        return Check::busy;
    }
    jobs_.push_back(Job{credentials, hash, std::move(key), std::move(verdict)});
    wanted_.notify_one();
    return Check::pending;
}

// Called with mutex_ held. The same credentials can be queued twice before the first check ends; a
// second list entry would leave lookup_ wrong once one of them was dropped.
void Authenticator::remember(const std::string &digest) {
    if (lookup_.find(digest) != lookup_.end()) {
        return;
    }
    verified_.push_front(digest);
    lookup_[digest] = verified_.begin();
    if (verified_.size() > VERIFIED_KEPT) {
        // The map entry goes first, because its key is read from the list's last element.
        lookup_.erase(verified_.back());
        verified_.pop_back();
    }
}

// Must not be called from a verdict, which runs on the thread joined here. A repeated call, such
// as the destructor's after an explicit stop, finds nothing to join.
void Authenticator::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Authenticator::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            break;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // bcrypt is slow, so it runs on the job's own copies without the lock, and check and
        // set_users can go on meanwhile.
        lock.unlock();
        const bool granted = password_matches(job.credentials.password, job.hash);
        lock.lock();
        // A user of that hash still: the users may have changed meanwhile.
        const auto user = users_.find(job.credentials.user);
        const bool still = user != users_.end() && user->second == job.hash;
        // Remembered before the verdict is given, so a request that follows the verdict already
        // finds the digest.
        if (granted && still) {
            remember(job.digest);
        }
        // The verdict is called unlocked, since it may call back into check, which takes mutex_.
        lock.unlock();
        job.verdict(granted && still);
        lock.lock();
    }
    std::deque<Job> refused;
    // stopping_ is set, so check adds no more jobs; those taken here are the last, and each still
    // gets its verdict.
    refused.swap(jobs_);
    lock.unlock();
    for (const Job &job : refused) {
        job.verdict(false);
    }
}

} // namespace varnok::exporter
