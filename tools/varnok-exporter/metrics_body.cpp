// SPDX-License-Identifier: MIT
#include "metrics_body.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace varnok::exporter {

namespace {

// Text rendered at a time: a few levels of a big tree.
inline constexpr size_t TEXT_BLOCK = size_t{32} * 1024;

} // namespace

// The mutex stays locked through the whole compression, so scrapes of the other format wait too.
// The slot is filled only once the body is complete; after a failure it stays empty and the next
// call tries again.
CompressedBodies::Body CompressedBodies::get(Format format, const MakeRenderer &make) {
    const std::lock_guard lock(mutex_);
    Body &body = bodies_[static_cast<size_t>(format)];
    if (body) {
        return body;
    }
    try {
        MetricsBody source(make(format), true);
        if (!source.ready()) {
            return nullptr;
        }
        auto whole = std::make_shared<std::string>();
        char block[TEXT_BLOCK];
        for (long count = 0; (count = source.read(block, sizeof block)) != 0;) {
            if (count < 0) {
                return nullptr;
            }
            whole->append(block, static_cast<size_t>(count));
        }
        whole->shrink_to_fit();
        body = std::move(whole);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return body;
}

MetricsBody::MetricsBody(MetricsRenderer renderer, bool gzip) : renderer_(std::move(renderer)) {
    if (gzip) {
        // The callback captures this, so gzip_ pulls its input from render() of this very object,
        // and a moved body would leave it pointing at the old one.
        gzip_.emplace([this](std::string &out) { return render(out); });
    }
}

bool MetricsBody::render(std::string &out) {
    if (rendered_) {
        return false;
    }
    const size_t start = out.size();
    // The block size is a threshold, not a cap: pieces are appended whole, so the last one may run
    // past it. Counting from start leaves out text that the caller already had in out.
    while (out.size() - start < TEXT_BLOCK) {
        if (!renderer_.next(out)) {
            rendered_ = true;
            break;
        }
    }
    // False only when the renderer ended without adding a byte; a last, short block still returns
    // true, and the call after it returns false.
    return out.size() > start || !rendered_;
}

long MetricsBody::read_text(char *buffer, size_t size) {
    while (sent_ == text_.size()) {
        text_.clear();
        sent_ = 0;
        if (!render(text_)) {
            return 0;
        }
    }
    const size_t count = std::min(size, text_.size() - sent_);
    std::memcpy(buffer, text_.data() + sent_, count);
    sent_ += count;
    return static_cast<long>(count);
}

long MetricsBody::read(char *buffer, size_t size) {
    try {
        return gzip_ ? gzip_->read(buffer, size) : read_text(buffer, size);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

} // namespace varnok::exporter
