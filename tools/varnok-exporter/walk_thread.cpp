// SPDX-License-Identifier: MIT
#include "walk_thread.h"

#include <sched.h>

namespace varnok::exporter {

// serve() can run before this constructor returns, so the other members it uses must be
// initialized before thread_.
WalkThread::WalkThread() : thread_([this] { serve(); }) {}

WalkThread::~WalkThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WalkThread::run(const std::function<void()> &job) {
    std::unique_lock lock(mutex_);
    // Only the address is kept, which suffices because run() waits until serve() has cleared job_.
    // A second call meanwhile would overwrite it, so callers must take turns.
    job_ = &job;
    thrown_ = nullptr;
    changed_.notify_all();
    changed_.wait(lock, [this] { return job_ == nullptr; });
    if (thrown_) {
        std::rethrow_exception(thrown_);
    }
}

void WalkThread::serve() {
    // Refused only by a system call filter: the walks are then a little
    // slower, nothing else.
    (void)unshare(CLONE_FILES);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
        if (stopping_) {
            return;
        }
        lock.unlock();
        std::exception_ptr thrown;
        try {
            (*job_)();
        } catch (...) {
            // An exception leaving the thread's function would end the program, so run() gets it
            // and rethrows it to its caller.
            thrown = std::current_exception();
        }
        lock.lock();
        thrown_ = thrown;
        job_ = nullptr;
        changed_.notify_all();
    }
}

} // namespace varnok::exporter
