// SPDX-License-Identifier: MIT
#include "compressed_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stdio_file.h"

namespace varnok::tool {

namespace {

inline constexpr size_t CHUNK = 1 << 16;
inline constexpr int ZSTD_LEVEL = 3;

using File = StdioFile;

struct GzClose {
    void operator()(gzFile_s *file) const { (void)gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzClose>;

struct ZstdCFree {
    void operator()(ZSTD_CCtx *context) const { (void)ZSTD_freeCCtx(context); }
};
struct ZstdDFree {
    void operator()(ZSTD_DCtx *context) const { (void)ZSTD_freeDCtx(context); }
};

std::string system_error(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Puts what was flushed on the disk; a file that cannot be synced (a pipe,
// a terminal) has it where its reader gets it anyway.
bool sync_to_disk(int fd, std::string *error) {
    if (fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        *error = system_error("cannot sync the file");
        return false;
    }
    return true;
}

int open_for_append(const std::string &path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

class PlainAppender final : public LineAppender {
  public:
    explicit PlainAppender(File file) : file_(std::move(file)) {}

    bool append(std::string_view line, std::string *error) override {
        if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
            std::fputc('\n', file_.get()) == EOF || std::fflush(file_.get()) != 0) {
            *error = system_error("cannot write the file");
            return false;
        }
        return sync_to_disk(fileno(file_.get()), error);
    }

    bool close(std::string *error) override {
        if (file_ && std::fclose(file_.release()) != 0) {
            *error = system_error("cannot close the file");
            return false;
        }
        return true;
    }

  private:
    File file_;
};

class GzipAppender final : public LineAppender {
  public:
    GzipAppender(GzFile file, int fd) : file_(std::move(file)), fd_(fd) {}

    bool append(std::string_view line, std::string *error) override {
        const auto size = static_cast<unsigned>(line.size());
        if ((size > 0 && gzwrite(file_.get(), line.data(), size) != static_cast<int>(size)) ||
            gzputc(file_.get(), '\n') != '\n' || gzflush(file_.get(), Z_SYNC_FLUSH) != Z_OK) {
            int code = Z_OK;
            const char *message = gzerror(file_.get(), &code);
            *error = code == Z_ERRNO ? system_error("cannot write the file")
                                     : std::string("cannot compress: ") + message;
            return false;
        }
        return sync_to_disk(fd_, error);
    }

    bool close(std::string *error) override {
        if (file_ && gzclose(file_.release()) != Z_OK) {
            *error = system_error("cannot close the file");
            return false;
        }
        return true;
    }

  private:
    GzFile file_;
    int fd_; // owned by file_
};

class ZstdAppender final : public LineAppender {
  public:
    ZstdAppender(File file, std::unique_ptr<ZSTD_CCtx, ZstdCFree> context)
        : file_(std::move(file)), context_(std::move(context)), buffer_(CHUNK) {}
    ~ZstdAppender() override {
        std::string ignored;
        (void)close(&ignored);
    }
    ZstdAppender(const ZstdAppender &) = delete;
    ZstdAppender &operator=(const ZstdAppender &) = delete;

    bool append(std::string_view line, std::string *error) override {
        std::string text(line);
        text += '\n';
        return compress(text, ZSTD_e_flush, error) && sync_to_disk(fileno(file_.get()), error);
    }

    bool close(std::string *error) override {
        if (!file_) {
            return true;
        }
        const bool ended = compress({}, ZSTD_e_end, error);
        if (std::fclose(file_.release()) != 0 && ended) {
            *error = system_error("cannot close the file");
            return false;
        }
        return ended;
    }

  private:
    // Feeds text to the stream and writes out what the directive makes it
    // give, until the stream has given all of it.
    bool compress(std::string_view text, ZSTD_EndDirective directive, std::string *error) {
        ZSTD_inBuffer input{text.data(), text.size(), 0};
        for (;;) {
            ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
            const size_t left = ZSTD_compressStream2(context_.get(), &output, &input, directive);
            if (ZSTD_isError(left) != 0U) {
                *error = std::string("cannot compress: ") + ZSTD_getErrorName(left);
                return false;
            }
            if (std::fwrite(buffer_.data(), 1, output.pos, file_.get()) != output.pos) {
                *error = system_error("cannot write the file");
                return false;
            }
            if (left == 0 && input.pos == input.size) {
                break;
            }
        }
        if (std::fflush(file_.get()) != 0) {
            *error = system_error("cannot write the file");
            return false;
        }
        return true;
    }

    File file_;
    std::unique_ptr<ZSTD_CCtx, ZstdCFree> context_;
    std::vector<char> buffer_;
};

int open_for_reading(const std::string &path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

} // namespace

class Decoder {
  public:
    virtual ~Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Up to size bytes into out: how many, 0 at the end of the file, -1
    // with *error set when it cannot be read or is no stream of its
    // compression.
    virtual long read(char *out, size_t size, std::string *error) = 0;
    // At the end: whether the compressed stream ended in its middle.
    [[nodiscard]] virtual bool cut_short() const { return false; }
    // Goes to offset of the decompressed bytes; false where the stream
    // cannot (a compressed one).
    virtual bool seek(uint64_t /*offset*/) { return false; }
    // Goes back to the start of the file, of its first compressed stream.
    virtual bool rewind() { return seek(0); }

  protected:
    Decoder() = default;
};

namespace {

class PlainDecoder final : public Decoder {
  public:
    explicit PlainDecoder(File file) : file_(std::move(file)) {}

    long read(char *out, size_t size, std::string *error) override {
        const size_t got = std::fread(out, 1, size, file_.get());
        if (got == 0 && std::ferror(file_.get()) != 0) {
            *error = system_error("cannot read the file");
            return -1;
        }
        return static_cast<long>(got);
    }

    bool seek(uint64_t offset) override {
        return fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
    }

  private:
    File file_;
};

class GzipDecoder final : public Decoder {
  public:
    explicit GzipDecoder(GzFile file) : file_(std::move(file)) {}

    long read(char *out, size_t size, std::string *error) override {
        const int got = gzread(file_.get(), out, static_cast<unsigned>(size));
        if (got > 0) {
            return got;
        }
        int code = Z_OK;
        const char *message = gzerror(file_.get(), &code);
        if (code == Z_BUF_ERROR) {
            // The input ended inside a member.
            cut_short_ = true;
        } else if (code != Z_OK) {
            *error = code == Z_ERRNO ? system_error("cannot read the file")
                                     : std::string("not a gzip stream: ") + message;
            return -1;
        }
        return 0;
    }

    [[nodiscard]] bool cut_short() const override { return cut_short_; }

    bool rewind() override {
        cut_short_ = false;
        return gzrewind(file_.get()) == 0;
    }

  private:
    GzFile file_;
    bool cut_short_ = false;
};

class ZstdDecoder final : public Decoder {
  public:
    ZstdDecoder(File file, std::unique_ptr<ZSTD_DCtx, ZstdDFree> context)
        : file_(std::move(file)), context_(std::move(context)), chunk_(CHUNK) {}

    long read(char *out, size_t size, std::string *error) override {
        for (;;) {
            if (input_.pos == input_.size && !ended_ && !refill(error)) {
                return -1;
            }
            ZSTD_outBuffer output{out, size, 0};
            const size_t before = input_.pos;
            const size_t left = ZSTD_decompressStream(context_.get(), &output, &input_);
            if (ZSTD_isError(left) != 0U) {
                *error = std::string("not a zstd stream: ") + ZSTD_getErrorName(left);
                return -1;
            }
            // What the stream holds back until more input comes is not
            // text yet; at the end of the file it is drained.
            if (output.pos > 0 || input_.pos > before) {
                pending_ = left;
            }
            if (output.pos > 0) {
                return static_cast<long>(output.pos);
            }
            if (ended_ && input_.pos == input_.size) {
                return 0;
            }
        }
    }

    [[nodiscard]] bool cut_short() const override { return ended_ && pending_ != 0; }

    bool rewind() override {
        if (fseeko(file_.get(), 0, SEEK_SET) != 0 ||
            ZSTD_isError(ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only)) != 0U) {
            return false;
        }
        input_ = ZSTD_inBuffer{nullptr, 0, 0};
        pending_ = 0;
        ended_ = false;
        return true;
    }

  private:
    bool refill(std::string *error) {
        const size_t got = std::fread(chunk_.data(), 1, chunk_.size(), file_.get());
        if (got == 0 && std::ferror(file_.get()) != 0) {
            *error = system_error("cannot read the file");
            return false;
        }
        ended_ = got == 0;
        input_ = ZSTD_inBuffer{chunk_.data(), got, 0};
        return true;
    }

    File file_;
    std::unique_ptr<ZSTD_DCtx, ZstdDFree> context_;
    std::vector<char> chunk_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    size_t pending_ = 0; // not 0: inside a frame
    bool ended_ = false; // the file has no more input
};

// The decoder of the file's compression; nothing, with *error set, when the
// file cannot be opened.
std::unique_ptr<Decoder> open_decoder(const std::string &path, std::string *error) {
    const int fd = open_for_reading(path);
    if (fd < 0) {
        *error = system_error("cannot open the file");
        return nullptr;
    }
    if (compression_of(path) == Compression::gzip) {
        GzFile file(gzdopen(fd, "rb"));
        if (!file) {
            *error = system_error("cannot open the file");
            (void)::close(fd);
            return nullptr;
        }
        return std::make_unique<GzipDecoder>(std::move(file));
    }
    File file(fdopen(fd, "rb"));
    if (!file) {
        *error = system_error("cannot open the file");
        (void)::close(fd);
        return nullptr;
    }
    if (compression_of(path) == Compression::none) {
        return std::make_unique<PlainDecoder>(std::move(file));
    }
    std::unique_ptr<ZSTD_DCtx, ZstdDFree> context(ZSTD_createDCtx());
    if (!context) {
        *error = "cannot start a zstd stream";
        return nullptr;
    }
    return std::make_unique<ZstdDecoder>(std::move(file), std::move(context));
}

} // namespace

Compression compression_of(std::string_view path) {
    if (path.ends_with(".gz")) {
        return Compression::gzip;
    }
    if (path.ends_with(".zst")) {
        return Compression::zstd;
    }
    return Compression::none;
}

std::unique_ptr<LineAppender> LineAppender::open(const std::string &path, std::string *error) {
    const int fd = open_for_append(path);
    if (fd < 0) {
        *error = system_error("cannot open the file");
        return nullptr;
    }
    const Compression compression = compression_of(path);
    if (compression == Compression::gzip) {
        GzFile file(gzdopen(fd, "ab"));
        if (!file) {
            (void)::close(fd);
            *error = "cannot start a gzip stream";
            return nullptr;
        }
        return std::make_unique<GzipAppender>(std::move(file), fd);
    }
    File file(fdopen(fd, "ab"));
    if (!file) {
        (void)::close(fd);
        *error = system_error("cannot open the file");
        return nullptr;
    }
    if (compression == Compression::none) {
        return std::make_unique<PlainAppender>(std::move(file));
    }
    std::unique_ptr<ZSTD_CCtx, ZstdCFree> context(ZSTD_createCCtx());
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel,
                                                        ZSTD_LEVEL)) != 0U) {
        *error = "cannot start a zstd stream";
        return nullptr;
    }
    return std::make_unique<ZstdAppender>(std::move(file), std::move(context));
}

LineReader::LineReader(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
LineReader::~LineReader() = default;
LineReader::LineReader(LineReader &&) noexcept = default;
LineReader &LineReader::operator=(LineReader &&) noexcept = default;

std::optional<LineReader> LineReader::open(const std::string &path, std::string *error) {
    std::unique_ptr<Decoder> decoder = open_decoder(path, error);
    if (!decoder) {
        return std::nullopt;
    }
    return LineReader(std::move(decoder));
}

bool LineReader::cut_short() const {
    return decoder_->cut_short();
}

bool LineReader::fill(std::string *error) {
    // What was read before the next line is not needed again.
    start_ += position_;
    buffer_.erase(0, position_);
    position_ = 0;
    const size_t size = buffer_.size();
    buffer_.resize(size + CHUNK);
    const long got = decoder_->read(buffer_.data() + size, CHUNK, error);
    buffer_.resize(size + static_cast<size_t>(std::max(got, 0L)));
    failed_ = got < 0;
    return got > 0;
}

bool LineReader::next(std::string *line, std::string *error) {
    size_t searched = position_;
    for (;;) {
        const size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos) {
            line->assign(buffer_, position_, end - position_);
            position_ = end + 1;
            return true;
        }
        searched = buffer_.size() - position_;
        if (!fill(error)) {
            return false;
        }
    }
}

void LineReader::restart(uint64_t offset) {
    start_ = offset;
    buffer_.clear();
    position_ = 0;
}

bool LineReader::seek(uint64_t offset, std::string *error) {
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
            failed_ = true;
            return false;
        }
        restart(0);
    }
    while (offset - start_ > buffer_.size()) {
        // What lies before it is not kept.
        position_ = buffer_.size();
        if (!fill(error)) {
            if (!failed_) {
                *error = "the file is shorter than when it was read";
            }
            return false;
        }
    }
    position_ = static_cast<size_t>(offset - start_);
    return true;
}

} // namespace varnok::tool
