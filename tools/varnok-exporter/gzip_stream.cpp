// SPDX-License-Identifier: MIT
#include "gzip_stream.h"

#include <cstdlib>
#include <string>

#include "header_text.h"

namespace varnok::exporter {

namespace {

// zlib's window bits for a gzip header and trailer.
inline constexpr int GZIP_WINDOW = 15 + 16;
// zlib's default; with the 32 KiB window a stream holds roughly 256 KiB of state until deflateEnd.
inline constexpr int MEMORY_LEVEL = 8;
// Fast: the body is mostly repeated names, which any level finds.
inline constexpr int LEVEL = 1;

} // namespace

// Goes through the items between commas. In "br, gzip;q=0" the item br is passed over, then gzip
// is found with the quality 0 and the answer is false; a plain "gzip" has no semicolon and is
// accepted at once.
bool accepts_gzip(const char *accept_encoding) {
    if (accept_encoding == nullptr) {
        return false;
    }
    std::string_view rest(accept_encoding);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // The last item needs its own case: npos + 1 wraps to 0, so substr would give the same
        // text again and the loop would not end.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t semicolon = item.find(';');
        const std::string_view coding = trim(item.substr(0, semicolon));
        if (!same_ignoring_case(coding, "gzip") && !same_ignoring_case(coding, "x-gzip") &&
            coding != "*") {
            continue;
        }
        if (semicolon == std::string_view::npos) {
            return true;
        }
        const std::string_view parameter = trim(item.substr(semicolon + 1));
        if (!parameter.starts_with("q=") && !parameter.starts_with("Q=")) {
            return true;
        }
        // Copied because strtod needs a terminated string, which a view into the header is not.
        const std::string quality(parameter.substr(2));
        return std::strtod(quality.c_str(), nullptr) > 0;
    }
    return false;
}

GzipStream::GzipStream(std::string_view body) {
    // stream_ is zeroed, so zlib uses its own allocator. Where this fails, ready_ stays false and
    // neither read() nor the destructor touches the stream.
    ready_ = deflateInit2(&stream_, LEVEL, Z_DEFLATED, GZIP_WINDOW, MEMORY_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
    // zlib reads the input through a pointer to non-const, never writing.
    stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    stream_.avail_in = static_cast<uInt>(body.size());
}

GzipStream::~GzipStream() {
    if (ready_) {
        (void)deflateEnd(&stream_);
    }
}

long GzipStream::read(char *buffer, size_t size) {
    if (!ready_) {
        return -1;
    }
    // The call that ends the stream still returns its last bytes; the end itself is told by the 0
    // of the next call.
    if (finished_) {
        return 0;
    }
    stream_.next_out = reinterpret_cast<Bytef *>(buffer);
    stream_.avail_out = static_cast<uInt>(size);
    // Goes on until at least one byte is out, as a 0 would be taken for the end. All the input is
    // there from the start, hence Z_FINISH in every call.
    while (stream_.avail_out == size) {
        const int result = deflate(&stream_, Z_FINISH);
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
