// SPDX-License-Identifier: MIT
#include "compressed_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace varnok::tool {

namespace {

inline constexpr size_t CHUNK = 1 << 16;
inline constexpr int ZSTD_LEVEL = 3;

struct FileClose {
    void operator()(FILE *file) const { (void)std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileClose>;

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

std::optional<std::string> read_plain(const std::string &path, std::string *error) {
    const File file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        *error = system_error("cannot open the file");
        return std::nullopt;
    }
    std::string text;
    std::vector<char> chunk(CHUNK);
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        text.append(chunk.data(), got);
    }
    if (std::ferror(file.get()) != 0) {
        *error = system_error("cannot read the file");
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> read_gzip(const std::string &path, bool *cut_short, std::string *error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    GzFile file(fd < 0 ? nullptr : gzdopen(fd, "rb"));
    if (!file) {
        *error = system_error("cannot open the file");
        if (fd >= 0) {
            (void)::close(fd);
        }
        return std::nullopt;
    }
    std::string text;
    std::vector<char> chunk(CHUNK);
    int got = 0;
    while ((got = gzread(file.get(), chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
        text.append(chunk.data(), static_cast<size_t>(got));
    }
    int code = Z_OK;
    const char *message = gzerror(file.get(), &code);
    if (code == Z_BUF_ERROR) {
        // The input ended inside a member.
        *cut_short = true;
    } else if (code != Z_OK) {
        *error = code == Z_ERRNO ? system_error("cannot read the file")
                                 : std::string("not a gzip stream: ") + message;
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> read_zstd(const std::string &path, bool *cut_short, std::string *error) {
    const File file(std::fopen(path.c_str(), "rbe"));
    const std::unique_ptr<ZSTD_DCtx, ZstdDFree> context(ZSTD_createDCtx());
    if (!file || !context) {
        *error = system_error("cannot open the file");
        return std::nullopt;
    }
    std::string text;
    std::vector<char> chunk(CHUNK);
    std::vector<char> out(CHUNK);
    size_t pending = 0; // not 0: inside a frame
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        ZSTD_inBuffer input{chunk.data(), got, 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            pending = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(pending) != 0U) {
                *error = std::string("not a zstd stream: ") + ZSTD_getErrorName(pending);
                return std::nullopt;
            }
            text.append(out.data(), output.pos);
        }
    }
    if (std::ferror(file.get()) != 0) {
        *error = system_error("cannot read the file");
        return std::nullopt;
    }
    // What the stream holds back until more input comes is not text yet.
    for (size_t drained = 1; pending != 0 && drained != 0;) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        const size_t left = ZSTD_decompressStream(context.get(), &output, &input);
        drained = ZSTD_isError(left) != 0U ? 0 : output.pos;
        text.append(out.data(), drained);
    }
    *cut_short = pending != 0;
    return text;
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

std::optional<std::string> read_decompressed(const std::string &path, bool *cut_short,
                                             std::string *error) {
    *cut_short = false;
    switch (compression_of(path)) {
    case Compression::gzip:
        return read_gzip(path, cut_short, error);
    case Compression::zstd:
        return read_zstd(path, cut_short, error);
    case Compression::none:
        break;
    }
    return read_plain(path, error);
}

} // namespace varnok::tool
