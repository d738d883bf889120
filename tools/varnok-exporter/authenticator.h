// SPDX-License-Identifier: MIT
// Basic authentication against the users of the web configuration.
//
// A credential that was verified is remembered (a bounded number of them,
// each as a keyed digest of user, password and hash, never the password), so
// that a scraper pays bcrypt's cost once. Every other check runs bcrypt in
// the authenticator's one thread, off the server's threads, so that guesses
// take one processor at most and never hold up a scrape. An unknown user is
// checked against a hash that no password matches, of a cost that one of the
// users has, picked by the user name: a refusal takes as long whether the
// user exists or not.
#ifndef VARNOK_EXPORTER_AUTHENTICATOR_H
#define VARNOK_EXPORTER_AUTHENTICATOR_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace varnok::exporter {

struct Credentials {
    std::string user;
    std::string password;
};

// The credentials of an Authorization header of the Basic scheme (its name
// in any case); nothing when it is missing, not that scheme, not base64,
// without a ':', or when the password holds a NUL byte or is longer than
// bcrypt reads.
std::optional<Credentials> basic_credentials(const char *header);

class Authenticator {
  public:
    // Called from the authenticator's thread with the verdict.
    using Verdict = std::function<void(bool granted)>;
    enum class Check { granted, pending, busy };

    Authenticator();
    // Stops as stop() does.
    ~Authenticator();
    Authenticator(const Authenticator &) = delete;
    Authenticator &operator=(const Authenticator &) = delete;

    // The users and their bcrypt hashes (checked by bcrypt_cost); forgets
    // the credentials verified before.
    void set_users(const std::map<std::string, std::string> &users);
    [[nodiscard]] bool required() const;

    // granted when the credentials were verified before; else pending, and
    // verdict is called once they have been checked; busy when too many
    // checks wait already.
    Check check(const Credentials &credentials, Verdict verdict);

    // Ends the thread after the check being run; those that wait are
    // refused, and later ones too.
    void stop();

  private:
    struct Job {
        Credentials credentials;
        std::string hash;
        std::string digest;
        Verdict verdict;
    };
    [[nodiscard]] std::string digest(const Credentials &credentials, const std::string &hash) const;
    [[nodiscard]] const std::string &hash_for(const std::string &user) const;
    void remember(const std::string &digest);
    void run();

    std::string key_; // of the digests, random for each process
    mutable std::mutex mutex_;
    std::condition_variable wanted_;
    std::map<std::string, std::string> users_;
    std::map<unsigned, std::string> unmatchable_; // by cost
    std::list<std::string> verified_;             // the most recent first
    std::unordered_map<std::string, std::list<std::string>::iterator> lookup_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace varnok::exporter

#endif
