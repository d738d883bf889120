// SPDX-License-Identifier: MIT
// The decoder read ahead (read_ahead.h): a worker thread reads the inner
// decoder a chunk at a time into a queue of at most AHEAD chunks, each with
// what the inner decoder said of it; the reader takes them in order.
#include "read_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace varnok::tool {

namespace {

inline constexpr size_t AHEAD = 4;

// One read of the inner decoder and the state it left.
struct Chunk {
    Decoded decoded = Decoded::data;
    std::string bytes;
    std::string error;
    bool cut_short = false;
    uint64_t whole_end = 0;
    bool inside = false;
};

class ReadAhead final : public Decoder {
  public:
    explicit ReadAhead(std::unique_ptr<Decoder> inner) : inner_(std::move(inner)) {}
    ~ReadAhead() override { stop(); }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Starts the worker; where no thread can be started, the reads are
    // made in the caller's thread (threaded_).
    void start();
    Decoded read(char *out, size_t size, size_t *got, std::string *error) override;
    [[nodiscard]] bool cut_short() const override {
        return threaded_ ? last_.cut_short : inner_->cut_short();
    }
    [[nodiscard]] uint64_t whole_end() const override {
        return threaded_ ? last_.whole_end : inner_->whole_end();
    }
    [[nodiscard]] bool inside() const override {
        return threaded_ ? last_.inside : inner_->inside();
    }
    bool rewind() override;

  private:
    void work();
    void stop();

    std::unique_ptr<Decoder> inner_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_; // read by the worker, not yet by the reader
    bool stopping_ = false;
    bool threaded_ = false; // else the inner decoder is read as it is
    Chunk last_;            // the chunk the reader is in
    size_t given_ = 0;      // of last_.bytes, given to the reader
    bool finished_ = false; // last_ ended the stream (end or failed)
};

void ReadAhead::start() {
    // The worker takes no signal: they go to the program's own threads.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
        worker_ = std::thread(&ReadAhead::work, this);
    } catch (const std::system_error &) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    threaded_ = started;
}

void ReadAhead::work() {
    for (;;) {
        Chunk chunk;
        chunk.bytes.resize(DECODED_CHUNK);
        size_t got = 0;
        chunk.decoded = inner_->read(chunk.bytes.data(), DECODED_CHUNK, &got, &chunk.error);
        chunk.bytes.resize(got);
        chunk.cut_short = inner_->cut_short();
        chunk.whole_end = inner_->whole_end();
        chunk.inside = inner_->inside();
        const bool last = chunk.decoded == Decoded::end || chunk.decoded == Decoded::failed;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || queue_.size() < AHEAD; });
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(chunk));
        changed_.notify_all();
        if (last) {
            return;
        }
    }
}

Decoded ReadAhead::read(char *out, size_t size, size_t *got, std::string *error) {
    if (!threaded_) {
        return inner_->read(out, size, got, error);
    }
    if (given_ == last_.bytes.size()) {
        if (finished_) {
            *got = 0;
            *error = last_.error;
            return last_.decoded;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty(); });
        last_ = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        given_ = 0;
        finished_ = last_.decoded == Decoded::end || last_.decoded == Decoded::failed;
    }
    // A chunk given in parts says its outcome with its last part; a
    // damage's bytes and an end's come in one part, as the reader asks for
    // DECODED_CHUNK bytes, a chunk's size.
    *got = std::min(size, last_.bytes.size() - given_);
    std::memcpy(out, last_.bytes.data() + given_, *got);
    given_ += *got;
    if (given_ < last_.bytes.size()) {
        return Decoded::data;
    }
    *error = last_.error;
    return last_.decoded;
}

void ReadAhead::stop() {
    threaded_ = false;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool ReadAhead::rewind() {
    stop();
    queue_.clear();
    stopping_ = false;
    last_ = Chunk{};
    given_ = 0;
    finished_ = false;
    if (!inner_->rewind()) {
        return false;
    }
    start();
    return true;
}

} // namespace

std::unique_ptr<Decoder> read_ahead(std::unique_ptr<Decoder> inner) {
    auto ahead = std::make_unique<ReadAhead>(std::move(inner));
    // Without a worker the inner decoder is read as it is.
    ahead->start();
    return ahead;
}

} // namespace varnok::tool
