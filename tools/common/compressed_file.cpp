// SPDX-License-Identifier: MIT
// Reading a file's lines (compressed_file.h); the writing is in
// line_appender.cpp, the decompression in stream_decoder.cpp.
#include "compressed_file.h"

#include <fcntl.h>

#include <cerrno>

#include "read_ahead.h"
#include "stop.h"
#include "stream_decoder.h"

namespace varnok::tool {

namespace {

std::string mebibytes(size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

// Compares the suffix exactly, so "a.GZ" counts as plain and "a.zst.gz" as gzip. Reader and
// appender both ask here, which keeps their choices the same.
Compression compression_of(std::string_view path) {
    if (path.ends_with(".gz")) {
        return Compression::gzip;
    }
    if (path.ends_with(".zst")) {
        return Compression::zstd;
    }
    return Compression::none;
}

LineReader::LineReader(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
// Defined here, where Decoder is complete, because the unique_ptr must be able to delete it.
LineReader::~LineReader() = default;
LineReader::LineReader(LineReader &&) noexcept = default;
LineReader &LineReader::operator=(LineReader &&) noexcept = default;

std::optional<LineReader> LineReader::open(const std::string &path, std::string *error,
                                           bool ahead) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        *error = system_error("cannot open the file");
        return std::nullopt;
    }
    const Compression compression = compression_of(path);
    std::unique_ptr<Decoder> decoder = open_decoder(std::move(fd), compression, error);
    if (!decoder) {
        return std::nullopt;
    }
    if (ahead && compression != Compression::none) {
        decoder = read_ahead(std::move(decoder));
    }
    return LineReader(std::move(decoder));
}

bool LineReader::cut_short() const {
    return decoder_->cut_short();
}

LineRead LineReader::fill(std::string *error) {
    if (stop_requested()) {
        *error = "stopped";
        return LineRead::failed;
    }
    // What was read before the next line is not needed again.
    start_ += position_;
    buffer_.erase(0, position_);
    position_ = 0;
    const size_t size = buffer_.size();
    buffer_.resize(size + DECODED_CHUNK);
    size_t got = 0;
    const Decoded decoded = decoder_->read(buffer_.data() + size, DECODED_CHUNK, &got, error);
    buffer_.resize(size + got);
    switch (decoded) {
    case Decoded::data:
        return LineRead::line;
    case Decoded::end:
        return LineRead::end;
    case Decoded::damage:
        // The part of a line before the damage goes with it.
        position_ = buffer_.size();
        return LineRead::damage;
    case Decoded::failed:
        break;
    }
    return LineRead::failed;
}

LineRead LineReader::skip_long_line(std::string *error) {
    for (;;) {
        const size_t end = buffer_.find('\n', position_);
        if (end != std::string::npos) {
            position_ = end + 1;
            skipping_ = false;
            return LineRead::line;
        }
        position_ = buffer_.size();
        const LineRead filled = fill(error);
        if (filled != LineRead::line) {
            skipping_ = filled == LineRead::damage && skipping_;
            return filled;
        }
    }
}

LineRead LineReader::next(std::string *line, std::string *error) {
    if (skipping_) {
        // The rest of a line too long, said before.
        const LineRead skipped = skip_long_line(error);
        if (skipped != LineRead::line) {
            return skipped;
        }
    }
    size_t searched = position_;
    for (;;) {
        const size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos && end - position_ < LINE_LIMIT) {
            line->assign(buffer_, position_, end - position_);
            position_ = end + 1;
            return LineRead::line;
        }
        if (end != std::string::npos || buffer_.size() - position_ >= LINE_LIMIT) {
            // Said at once: the rest is passed over by the next call.
            *error = "a line longer than " + mebibytes(LINE_LIMIT) + " from byte " +
                     std::to_string(offset()) + " of the decompressed file passed over";
            skipping_ = true;
            return LineRead::damage;
        }
        const size_t held = buffer_.size() - position_;
        const LineRead filled = fill(error);
        if (filled != LineRead::line) {
            return filled;
        }
        // fill() moved what was held to the buffer's start.
        searched = held;
    }
}

void LineReader::restart(uint64_t offset) {
    skipping_ = false;
    start_ = offset;
    buffer_.clear();
    position_ = 0;
}

bool LineReader::seek(uint64_t offset, std::string *error) {
    // A line starts there: nothing before it is passed over.
    skipping_ = false;
    if (offset >= start_ && offset - start_ <= buffer_.size()) {
        position_ = static_cast<size_t>(offset - start_);
        return true;
    }
    // A plain file goes there; a compressed stream, which cannot, is read
    // up to it: from the start of the file anew where it lies behind.
    if (decoder_->seek(offset)) {
        restart(offset);
        return true;
    }
    if (offset < start_) {
        if (!decoder_->rewind()) {
            *error = system_error("cannot read the file again from its start");
            return false;
        }
        restart(0);
    }
    while (offset - start_ > buffer_.size()) {
        // What lies before it is not kept.
        position_ = buffer_.size();
        const LineRead filled = fill(error);
        if (filled == LineRead::failed) {
            return false;
        }
        if (filled == LineRead::end) {
            *error = "the file is shorter than when it was read";
            return false;
        }
    }
    position_ = static_cast<size_t>(offset - start_);
    return true;
}

} // namespace varnok::tool
