// SPDX-License-Identifier: MIT
#include "connection_watch.h"

#include <sys/socket.h>

#include <new>

namespace varnok::exporter {

// Keeps the connections that owe request headers in a list ordered by deadline, and shuts down the
// socket of the first one once it is late or its place is needed. The server's calls move entries
// on and off the list under mutex_, while run(), on its own thread, sleeps until the front entry
// is due. thread_ is the last member, so the others exist before run() uses them.
ConnectionWatch::ConnectionWatch(unsigned limit, std::chrono::seconds header_deadline)
    : limit_(limit), deadline_(header_deadline), thread_([this] { run(); }) {}

ConnectionWatch::~ConnectionWatch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

// The server sees the end of the stream at once and closes the connection;
// the descriptor stays valid until closed() has returned, which takes the
// same lock as every call here.
void ConnectionWatch::close_for_good(Entry *entry) {
    (void)shutdown(entry->descriptor, SHUT_RDWR);
}

void ConnectionWatch::wait_for_headers(Entry *entry) {
    entry->due = Clock::now() + deadline_;
    entry->waiting = true;
    // Every deadline is as long: the list stays in the order of them.
    entry->place = waiting_.insert(waiting_.end(), entry);
    if (waiting_.size() == 1) {
        changed_.notify_one();
    }
}

void ConnectionWatch::stop_waiting(Entry *entry) {
    // An entry may already be off the list, put out by run() or by opened(); erasing its stale
    // place again would be undefined behaviour.
    if (entry->waiting) {
        waiting_.erase(entry->place);
        entry->waiting = false;
    }
}

ConnectionWatch::Entry *ConnectionWatch::opened(int descriptor) {
    auto *entry = new (std::nothrow) Entry;
    if (entry == nullptr) {
        (void)shutdown(descriptor, SHUT_RDWR);
        return nullptr;
    }
    entry->descriptor = descriptor;
    const std::lock_guard lock(mutex_);
    // With a limit of 2, the third connection makes 3 > 2 and the oldest waiting one is shut down.
    // It stays counted until closed(); where none waits, the new one is still taken.
    if (++connections_ > limit_ && !waiting_.empty()) {
        Entry *oldest = waiting_.front();
        stop_waiting(oldest);
        close_for_good(oldest);
    }
    wait_for_headers(entry);
    return entry;
}

void ConnectionWatch::headers_arrived(Entry *entry) {
    if (entry == nullptr) {
        return;
    }
    const std::lock_guard lock(mutex_);
    stop_waiting(entry);
}

void ConnectionWatch::answered(Entry *entry) {
    if (entry == nullptr) {
        return;
    }
    const std::lock_guard lock(mutex_);
    stop_waiting(entry);
    wait_for_headers(entry);
}

void ConnectionWatch::closed(Entry *entry) {
    if (entry == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stop_waiting(entry);
        --connections_;
    }
    // Off the list, the entry can no longer be reached by run(), so it is freed outside the lock.
    delete entry;
}

void ConnectionWatch::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (waiting_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // A copy, since the wait lets go of the lock and the front entry may be freed meanwhile.
        const Clock::time_point due = waiting_.front()->due;
        if (Clock::now() < due) {
            (void)changed_.wait_until(lock, due);
            continue;
        }
        Entry *late = waiting_.front();
        stop_waiting(late);
        close_for_good(late);
    }
}

} // namespace varnok::exporter
