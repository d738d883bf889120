// SPDX-License-Identifier: MIT
// Files of text lines, compressed where the name says so: ".gz" (gzip,
// through zlib), ".zst" (zstd, through libzstd), else plain.
#ifndef VARNOK_TOOL_COMPRESSED_FILE_H
#define VARNOK_TOOL_COMPRESSED_FILE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::tool {

enum class Compression { none, gzip, zstd };

// The compression that the file's name asks for.
Compression compression_of(std::string_view path);

// Appends lines to a file, each flushed to the file when it is written, so
// that a file cut off at any point holds every line written before the last
// one whole. A compressed file grows by a new gzip member or zstd frame,
// which readers take as the continuation of the ones before.
class LineAppender {
  public:
    // Opens (creates) path for appending; nothing with *error set when it
    // cannot.
    static std::unique_ptr<LineAppender> open(const std::string &path, std::string *error);
    virtual ~LineAppender() = default;
    LineAppender(const LineAppender &) = delete;
    LineAppender &operator=(const LineAppender &) = delete;

    // Writes line and a line end, and flushes them to the file. False with
    // *error set when that fails.
    virtual bool append(std::string_view line, std::string *error) = 0;
    // Ends the compressed stream and closes the file; also done by the
    // destructor, without the report. False with *error set on failure.
    virtual bool close(std::string *error) = 0;

  protected:
    LineAppender() = default;
};

// The decompressed bytes of a file, a chunk at a time (compressed_file.cpp).
class Decoder;

// Reads a file's lines in turn, decompressed as its name says, and goes back
// to a line read before: a plain file seeks to it, a compressed stream is
// read again from the start of the file up to it. Holds the line being read
// and one chunk. The file stays open: one renamed or removed since is read
// on, and one written anew in place is read as it is now.
class LineReader {
  public:
    // Nothing, with *error set, when the file cannot be opened.
    static std::optional<LineReader> open(const std::string &path, std::string *error);
    ~LineReader();
    LineReader(LineReader &&) noexcept;
    LineReader &operator=(LineReader &&) noexcept;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its line end: true. False at the end of the
    // file, where a last line without a line end is no line (tail_bytes()
    // counts it), and when the file cannot be read (*error set, and
    // failed()).
    bool next(std::string *line, std::string *error);
    [[nodiscard]] bool failed() const { return failed_; }
    // Where the next line starts, in decompressed bytes from the start.
    [[nodiscard]] uint64_t offset() const { return start_ + position_; }
    // After the end: the bytes of a last line without a line end, and
    // whether the compressed stream ended early.
    [[nodiscard]] size_t tail_bytes() const { return buffer_.size() - position_; }
    [[nodiscard]] bool cut_short() const;

    // Goes to offset, the start of a line that next() gave before. False,
    // with *error set, when the file cannot be read up to it (it is
    // shorter now).
    bool seek(uint64_t offset, std::string *error);

  private:
    explicit LineReader(std::unique_ptr<Decoder> decoder);
    // Appends a chunk to the buffer, first dropping what lies before the
    // next line; false at the end or on an error.
    bool fill(std::string *error);
    // Empties the buffer, which goes on at offset.
    void restart(uint64_t offset);

    std::unique_ptr<Decoder> decoder_;
    std::string buffer_;  // decompressed bytes from start_ on
    uint64_t start_ = 0;  // of the buffer's first byte
    size_t position_ = 0; // in the buffer: the next line's start
    bool failed_ = false;
};

} // namespace varnok::tool

#endif
