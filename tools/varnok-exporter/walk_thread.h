// SPDX-License-Identifier: MIT
// A thread that runs the walks of the tree with a descriptor table of its
// own. The walk opens, reads and closes a file for every value; where
// threads share one table, the kernel takes a reference on the open file
// for each of those calls, which makes a walk some 6 % slower than in a
// program of one thread. The thread's table is a copy of the process's when
// it starts: start it before the server opens any socket, so that the copy
// keeps none open, and give it no work that uses a descriptor opened later.
#ifndef VARNOK_EXPORTER_WALK_THREAD_H
#define VARNOK_EXPORTER_WALK_THREAD_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace varnok::exporter {

class WalkThread {
  public:
    // Starts the thread, with the signals blocked that the caller blocks;
    // where the kernel refuses it a table of its own, it shares the
    // process's. Throws std::system_error when no thread can be started.
    WalkThread();
    ~WalkThread();
    WalkThread(const WalkThread &) = delete;
    WalkThread &operator=(const WalkThread &) = delete;

    // Runs job on the thread and returns once it has ended, passing on what
    // it threw. One caller at a time.
    void run(const std::function<void()> &job);

  private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()> *job_ = nullptr; // given, not yet done
    std::exception_ptr thrown_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace varnok::exporter

#endif
