// SPDX-License-Identifier: MIT
#include "stream_decoder.h"

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "stop.h"

namespace varnok::tool {

std::string system_error(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

namespace {

inline constexpr size_t INPUT_CHUNK = 1 << 16;
// A frame that needs a larger window than this is refused as damaged: the
// writer's frames need at most a line's size.
inline constexpr int ZSTD_WINDOW_LOG_MAX = 23;

// read() that goes on after a signal; -1 on failure.
ssize_t read_some(int fd, char *out, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, out, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

class PlainDecoder final : public Decoder {
  public:
    explicit PlainDecoder(Descriptor fd) : fd_(std::move(fd)) {}

    Decoded read(char *out, size_t size, size_t *got, std::string *error) override {
        const ssize_t read = read_some(fd_.get(), out, size);
        if (read < 0) {
            *error = system_error("cannot read the file");
            return Decoded::failed;
        }
        *got = static_cast<size_t>(read);
        return read == 0 ? Decoded::end : Decoded::data;
    }

    bool seek(uint64_t offset) override {
        return lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) >= 0;
    }
    bool rewind() override { return seek(0); }

  private:
    Descriptor fd_;
};

// The compressed bytes of a file, read in chunks, each byte known by its
// offset in the file; and what the members or frames of it give.
class CompressedDecoder : public Decoder {
  public:
    CompressedDecoder(Descriptor fd, std::string_view magic, const char *kind)
        : fd_(std::move(fd)), input_(INPUT_CHUNK), magic_(magic), kind_(kind) {}

    Decoded read(char *out, size_t size, size_t *got, std::string *error) override {
        *got = 0;
        if (!pending_damage_.empty()) {
            // Given what came before it first.
            return damaged(std::exchange(pending_damage_, {}), error);
        }
        for (;;) {
            if (!inside_) {
                const Decoded start = start_unit(error);
                if (start != Decoded::data) {
                    return start;
                }
            }
            const size_t before = position_;
            std::string cause;
            const Step step = decode(out, size, got, &cause);
            if (step == Step::damaged && *got > 0) {
                pending_damage_ = cause;
                return Decoded::data;
            }
            if (step == Step::damaged) {
                return damaged(cause, error);
            }
            if (step == Step::unit_end) {
                inside_ = false;
                whole_end_ = offset();
            }
            if (*got > 0) {
                return Decoded::data;
            }
            if (step == Step::more && position_ == before) {
                // It needs more input than there is.
                if (ended_) {
                    // The file ends inside a member or frame.
                    cut_short_ = true;
                    inside_ = false;
                    return Decoded::end;
                }
                if (!refill(error)) {
                    return Decoded::failed;
                }
            }
        }
    }

    [[nodiscard]] bool cut_short() const override { return cut_short_; }
    [[nodiscard]] uint64_t whole_end() const override { return whole_end_; }
    [[nodiscard]] bool inside() const override { return inside_; }

    bool rewind() override {
        if (!go_to(0)) {
            return false;
        }
        pending_damage_.clear();
        cut_short_ = false;
        whole_end_ = 0;
        return true;
    }

  protected:
    enum class Step { more, unit_end, damaged };
    // Decodes from input()/input_left() into out, consuming with consume():
    // more to come, the member or frame ended, or it is damaged (*cause).
    virtual Step decode(char *out, size_t size, size_t *got, std::string *cause) = 0;
    // Makes ready for a new member or frame.
    virtual void reset() = 0;

    [[nodiscard]] const char *input() const { return input_.data() + position_; }
    [[nodiscard]] size_t input_left() const { return filled_ - position_; }
    void consume(size_t bytes) { position_ += bytes; }

  private:
    [[nodiscard]] uint64_t offset() const { return input_offset_ + position_; }

    bool refill(std::string *error) {
        if (position_ > 0) {
            std::memmove(input_.data(), input_.data() + position_, filled_ - position_);
            input_offset_ += position_;
            filled_ -= position_;
            position_ = 0;
        }
        const ssize_t got = read_some(fd_.get(), input_.data() + filled_, input_.size() - filled_);
        if (got < 0) {
            *error = system_error("cannot read the file");
            return false;
        }
        ended_ = got == 0;
        filled_ += static_cast<size_t>(got);
        return true;
    }

    bool go_to(uint64_t offset) {
        if (lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return false;
        }
        input_offset_ = offset;
        position_ = filled_ = 0;
        ended_ = inside_ = false;
        return true;
    }

    // At the start of a member or frame: its magic number, or the end.
    Decoded start_unit(std::string *error) {
        while (input_left() < magic_.size() && !ended_) {
            if (!refill(error)) {
                return Decoded::failed;
            }
        }
        if (input_left() == 0) {
            return Decoded::end;
        }
        unit_start_ = offset();
        const size_t compared = std::min(input_left(), magic_.size());
        if (std::memcmp(input(), magic_.data(), compared) != 0) {
            return damaged("no " + std::string(kind_) + " starts there", error);
        }
        if (compared < magic_.size()) {
            // The file ends in the first bytes of one.
            consume(compared);
            cut_short_ = true;
            return Decoded::end;
        }
        inside_ = true;
        reset();
        return Decoded::data;
    }

    // Says where the damage is and goes on at the next magic number after
    // the damaged member's start.
    Decoded damaged(const std::string &cause, std::string *error) {
        const uint64_t from = unit_start_ + 1;
        if (!go_to(from)) {
            *error = system_error("cannot read the file");
            return Decoded::failed;
        }
        for (;;) {
            if (stop_requested()) {
                *error = "stopped";
                return Decoded::failed;
            }
            if (!refill(error)) {
                return Decoded::failed;
            }
            const std::string_view held(input(), input_left());
            const size_t found = held.find(magic_);
            if (found != std::string_view::npos) {
                consume(found);
                break;
            }
            const size_t keep = std::min(held.size(), magic_.size() - 1);
            consume(held.size() - keep);
            if (ended_) {
                consume(keep);
                break;
            }
        }
        *error = "the " + std::string(kind_) + " at byte " + std::to_string(unit_start_) +
                 " is damaged (" + cause + "): " +
                 (input_left() > 0 ? "read on at byte " + std::to_string(offset())
                                   : std::string("nothing whole after it"));
        inside_ = false;
        return Decoded::damage;
    }

    Descriptor fd_;
    std::vector<char> input_;
    uint64_t input_offset_ = 0; // of input_[0] in the file
    size_t position_ = 0;       // in input_: the next byte to decode
    size_t filled_ = 0;         // of input_
    bool ended_ = false;        // the file has no more input
    bool inside_ = false;       // a member or frame is being decoded
    bool cut_short_ = false;
    uint64_t unit_start_ = 0;    // of the member or frame being decoded
    uint64_t whole_end_ = 0;     // after the last whole one
    std::string pending_damage_; // its cause, once the bytes before it are given
    std::string_view magic_;
    const char *kind_;
};

inline constexpr char GZIP_MAGIC[] = "\x1f\x8b\x08";
inline constexpr char ZSTD_MAGIC[] = "\x28\xb5\x2f\xfd";

class GzipDecoder final : public CompressedDecoder {
  public:
    explicit GzipDecoder(Descriptor fd)
        : CompressedDecoder(std::move(fd), GZIP_MAGIC, "gzip member") {}
    ~GzipDecoder() override { (void)inflateEnd(&stream_); }
    GzipDecoder(const GzipDecoder &) = delete;
    GzipDecoder &operator=(const GzipDecoder &) = delete;

    // The gzip wrapper, one member at a time.
    bool start() { return inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }

  protected:
    Step decode(char *out, size_t size, size_t *got, std::string *cause) override {
        stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input()));
        stream_.avail_in = static_cast<uInt>(input_left());
        stream_.next_out = reinterpret_cast<Bytef *>(out);
        stream_.avail_out = static_cast<uInt>(size);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        consume(input_left() - stream_.avail_in);
        *got = size - stream_.avail_out;
        if (result == Z_STREAM_END) {
            return Step::unit_end;
        }
        if (result == Z_OK || result == Z_BUF_ERROR) {
            return Step::more;
        }
        *cause = stream_.msg != nullptr ? stream_.msg : "not a gzip member";
        return Step::damaged;
    }

    void reset() override { (void)inflateReset(&stream_); }

  private:
    z_stream stream_{};
};

struct ZstdDFree {
    void operator()(ZSTD_DCtx *context) const { (void)ZSTD_freeDCtx(context); }
};

class ZstdDecoder final : public CompressedDecoder {
  public:
    ZstdDecoder(Descriptor fd, std::unique_ptr<ZSTD_DCtx, ZstdDFree> context)
        : CompressedDecoder(std::move(fd), ZSTD_MAGIC, "zstd frame"), context_(std::move(context)) {
    }

  protected:
    // Fed a block at a time, so that what the blocks before a damaged one
    // hold is given before it: an error loses what its call decoded. The
    // stream asks for a block with the header of the next one, which is
    // left for the next call.
    Step decode(char *out, size_t size, size_t *got, std::string *cause) override {
        const size_t block = wanted_ > BLOCK_HEADER ? wanted_ - BLOCK_HEADER : wanted_;
        ZSTD_inBuffer in{input(), std::min(input_left(), block), 0};
        ZSTD_outBuffer output{out, size, 0};
        const size_t left = ZSTD_decompressStream(context_.get(), &output, &in);
        consume(in.pos);
        *got = output.pos;
        if (ZSTD_isError(left) != 0U) {
            *cause = ZSTD_getErrorName(left);
            return Step::damaged;
        }
        wanted_ = std::max<size_t>(left, 1);
        return left == 0 ? Step::unit_end : Step::more;
    }

    void reset() override {
        (void)ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only);
        wanted_ = FRAME_HEADER_MIN;
    }

  private:
    // The shortest frame header, and a block's header.
    static constexpr size_t FRAME_HEADER_MIN = 6;
    static constexpr size_t BLOCK_HEADER = 3;

    std::unique_ptr<ZSTD_DCtx, ZstdDFree> context_;
    size_t wanted_ = FRAME_HEADER_MIN; // the input the stream asks for next
};

} // namespace

std::unique_ptr<Decoder> open_decoder(Descriptor fd, Compression compression, std::string *error) {
    if (lseek(fd.get(), 0, SEEK_SET) < 0 && errno != ESPIPE) {
        *error = system_error("cannot read the file");
        return nullptr;
    }
    if (compression == Compression::none) {
        return std::make_unique<PlainDecoder>(std::move(fd));
    }
    if (compression == Compression::gzip) {
        auto decoder = std::make_unique<GzipDecoder>(std::move(fd));
        if (!decoder->start()) {
            *error = "cannot start a gzip stream";
            return nullptr;
        }
        return decoder;
    }
    std::unique_ptr<ZSTD_DCtx, ZstdDFree> context(ZSTD_createDCtx());
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                                                        ZSTD_WINDOW_LOG_MAX)) != 0U) {
        *error = "cannot start a zstd stream";
        return nullptr;
    }
    return std::make_unique<ZstdDecoder>(std::move(fd), std::move(context));
}

} // namespace varnok::tool
