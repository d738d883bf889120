// SPDX-License-Identifier: MIT
#include "gzip_stream.h"

#include <string>
#include <utility>

namespace varnok::exporter {

namespace {

// zlib's window bits for a gzip header and trailer.
inline constexpr int GZIP_WINDOW = 15 + 16;
// zlib's default; with the 32 KiB window a stream holds roughly 256 KiB of state until deflateEnd.
inline constexpr int MEMORY_LEVEL = 8;
// Fast: the body is mostly repeated names, which any level finds.
inline constexpr int LEVEL = 1;

} // namespace

GzipStream::GzipStream(More more) : more_(std::move(more)) {
    ready_ = deflateInit2(&stream_, LEVEL, Z_DEFLATED, GZIP_WINDOW, MEMORY_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
    if (ready_) {
        (void)deflateEnd(&stream_);
    }
}

bool GzipStream::take_input() {
    if (stream_.avail_in == 0 && !input_over_) {
        input_.clear();
        input_over_ = !more_(input_);
        // zlib reads the input through a pointer to non-const, never writing.
        stream_.next_in = reinterpret_cast<Bytef *>(input_.data());
        stream_.avail_in = static_cast<uInt>(input_.size());
    }
    return input_over_;
}

long GzipStream::read(char *buffer, size_t size) {
    if (!ready_) {
        return -1;
    }
    if (finished_) {
        return 0;
    }
    stream_.next_out = reinterpret_cast<Bytef *>(buffer);
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
        const bool last = take_input();
        const int result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            finished_ = true;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            return -1;
        }
    }
    return static_cast<long>(size - stream_.avail_out);
}

} // namespace varnok::exporter
