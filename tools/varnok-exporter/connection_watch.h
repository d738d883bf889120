// SPDX-License-Identifier: MIT
// The connections of the server as a client holds them: a request's headers
// must all arrive within a deadline that no byte extends, and when the
// connections reach their limit, a new one closes the one that has waited
// longest for its headers, so that clients that hold connections without
// asking cannot keep out one that asks.
#ifndef VARNOK_EXPORTER_CONNECTION_WATCH_H
#define VARNOK_EXPORTER_CONNECTION_WATCH_H

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace varnok::exporter {

class ConnectionWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // What the watch keeps of one connection, as the server's context of it.
    struct Entry {
        int descriptor = -1;
        bool waiting = false; // for the headers of a request
        Clock::time_point due;
        std::list<Entry *>::iterator place;
    };

    // limit: connections at once before the oldest waiting one is closed.
    ConnectionWatch(unsigned limit, std::chrono::seconds header_deadline);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // A connection accepted on descriptor: its first request's headers are
    // due. Returns its entry, for the calls below.
    Entry *opened(int descriptor);
    // Its request's headers have all arrived.
    void headers_arrived(Entry *entry);
    // Its request was answered: the headers of the next one are due.
    void answered(Entry *entry);
    // The server closes it; the entry is freed.
    void closed(Entry *entry);

  private:
    void wait_for_headers(Entry *entry);
    void stop_waiting(Entry *entry);
    static void close_for_good(Entry *entry);
    void run();

    const unsigned limit_;
    const std::chrono::seconds deadline_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry *> waiting_; // the earliest due first
    unsigned connections_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace varnok::exporter

#endif
