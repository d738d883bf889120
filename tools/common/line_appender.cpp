// SPDX-License-Identifier: MIT
// Writing a file's lines (compressed_file.h): each line alone in a gzip
// member or zstd frame of a compressed file.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <vector>

#include "compressed_file.h"
#include "damaged_end.h"
#include "stream_decoder.h"

namespace varnok::tool {

namespace {

// Appends lines to a file, plain or compressed, and syncs the file before a line counts as
// written. LineAppender::open() opens the file, runs cut_damaged_end() on it and picks an encoder
// for its compression; append() then passes a line through the encoder to write_synced(). The
// encoder and the buffer it fills are reused from line to line, so calls on one appender must not
// overlap. Failures come back as false or a null pointer, with the reason in *error.
inline constexpr int ZSTD_LEVEL = 3;

// What the line becomes in the file, or why it cannot be written.
class Encoder {
  public:
    virtual ~Encoder() = default;
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    // The line with its line end, encoded into *out; false with *error set.
    virtual bool encode(std::string_view line, std::string *out, std::string *error) = 0;

  protected:
    Encoder() = default;
};

class PlainEncoder final : public Encoder {
  public:
    bool encode(std::string_view line, std::string *out, std::string * /*error*/) override {
        out->assign(line);
        *out += '\n';
        return true;
    }
};

class GzipEncoder final : public Encoder {
  public:
    GzipEncoder() = default;
    // Also runs when start() failed or was not called: stream_ begins zeroed, and deflateEnd()
    // answers a stream without state with an error code that is dropped here.
    ~GzipEncoder() override { (void)deflateEnd(&stream_); }
    // zlib's state points back at its z_stream, so the object must stay where start() set it up;
    // new_encoder() therefore moves just the pointer to it.
    GzipEncoder(const GzipEncoder &) = delete;
    GzipEncoder &operator=(const GzipEncoder &) = delete;

    bool start() {
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own format.
        return deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                            Z_DEFAULT_STRATEGY) == Z_OK;
    }

    // A whole gzip member of the line.
    bool encode(std::string_view line, std::string *out, std::string *error) override {
        std::string text(line);
        text += '\n';
        // Room for the worst case, so that the single deflate() call below can finish the member;
        // the buffer is cut to the bytes used afterwards.
        out->resize(deflateBound(&stream_, static_cast<uLong>(text.size())));
        stream_.next_in = reinterpret_cast<Bytef *>(text.data());
        stream_.avail_in = static_cast<uInt>(text.size());
        stream_.next_out = reinterpret_cast<Bytef *>(out->data());
        stream_.avail_out = static_cast<uInt>(out->size());
        const int result = deflate(&stream_, Z_FINISH);
        // What is left of avail_out was not filled. The reset that follows keeps the settings and
        // readies the stream for the next line, after a failure too.
        out->resize(out->size() - stream_.avail_out);
        (void)deflateReset(&stream_);
        if (result != Z_STREAM_END) {
            *error = "cannot compress the line";
            return false;
        }
        return true;
    }

  private:
    z_stream stream_{};
};

struct ZstdCFree {
    void operator()(ZSTD_CCtx *context) const { (void)ZSTD_freeCCtx(context); }
};

class ZstdEncoder final : public Encoder {
  public:
    explicit ZstdEncoder(std::unique_ptr<ZSTD_CCtx, ZstdCFree> context)
        : context_(std::move(context)) {}

    // A whole zstd frame of the line.
    bool encode(std::string_view line, std::string *out, std::string *error) override {
        std::string text(line);
        text += '\n';
        out->resize(ZSTD_compressBound(text.size()));
        // Each call begins a new frame and drops an unfinished one, while the level set in
        // new_encoder() stays with the context.
        const size_t size =
            ZSTD_compress2(context_.get(), out->data(), out->size(), text.data(), text.size());
        if (ZSTD_isError(size) != 0U) {
            *error = std::string("cannot compress: ") + ZSTD_getErrorName(size);
            return false;
        }
        out->resize(size);
        return true;
    }

  private:
    std::unique_ptr<ZSTD_CCtx, ZstdCFree> context_;
};

// Null when the compressor cannot be set up. A compression other than none and gzip is taken as
// zstd.
std::unique_ptr<Encoder> new_encoder(Compression compression) {
    if (compression == Compression::none) {
        return std::make_unique<PlainEncoder>();
    }
    if (compression == Compression::gzip) {
        auto encoder = std::make_unique<GzipEncoder>();
        return encoder->start() ? std::move(encoder) : nullptr;
    }
    std::unique_ptr<ZSTD_CCtx, ZstdCFree> context(ZSTD_createCCtx());
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel,
                                                        ZSTD_LEVEL)) != 0U) {
        return nullptr;
    }
    return std::make_unique<ZstdEncoder>(std::move(context));
}

class EncodingAppender final : public LineAppender {
  public:
    EncodingAppender(Descriptor fd, std::unique_ptr<Encoder> encoder)
        : LineAppender(std::move(fd)), encoder_(std::move(encoder)) {}

    bool append(std::string_view line, std::string *error) override {
        // The length is checked without the line end and before anything is encoded or written, so
        // a refused line leaves the file as it was.
        if (line.size() >= LINE_LIMIT) {
            *error = "the line is longer than a recording holds (" + std::to_string(line.size()) +
                     " bytes, at most " + std::to_string(LINE_LIMIT - 1) + ")";
            return false;
        }
        // The && keeps a line that failed to encode out of the file.
        return encoder_->encode(line, &encoded_, error) && write_synced(encoded_, error);
    }

  private:
    std::unique_ptr<Encoder> encoder_;
    std::string encoded_;
};

} // namespace

bool LineAppender::write_synced(std::string_view bytes, std::string *error) const {
    // write() may take fewer bytes than asked, so the loop goes on with the rest. An error midway
    // leaves the bytes already written in the file.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            *error = system_error("cannot write the file");
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    // A file that cannot be synced (a pipe, a terminal) has it where its
    // reader gets it anyway.
    if (fdatasync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) {
        *error = system_error("cannot sync the file");
        return false;
    }
    return true;
}

// Gives the caller the result of the close, which a destructor could not return. Without an open
// descriptor there is nothing to do, and that is success.
bool LineAppender::close(std::string *error) {
    if (fd_.valid() && fd_.close_now() != 0) {
        *error = system_error("cannot close the file");
        return false;
    }
    return true;
}

std::unique_ptr<LineAppender> LineAppender::open(const std::string &path, std::string *said,
                                                 std::string *error) {
    // Reading is asked for as well because the end of the file is examined before the first
    // append. O_APPEND puts each write at the file's current end, also after it was cut shorter.
    Descriptor fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.valid() && (errno == EACCES || errno == EISDIR || errno == EROFS)) {
        // One that may only be written (a pipe, a device) is not cut back.
        fd = Descriptor(
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    }
    // After a second attempt the error told is that of the second open.
    if (!fd.valid()) {
        *error = system_error("cannot open the file");
        return nullptr;
    }
    const Compression compression = compression_of(path);
    // Has to come before the first append: once a new line stands behind a damaged end, that end
    // is no longer the end of the file.
    if (!cut_damaged_end(fd.get(), compression, said, error)) {
        return nullptr;
    }
    std::unique_ptr<Encoder> encoder = new_encoder(compression);
    if (!encoder) {
        *error = "cannot start the compression";
        return nullptr;
    }
    return std::make_unique<EncodingAppender>(std::move(fd), std::move(encoder));
}

} // namespace varnok::tool
