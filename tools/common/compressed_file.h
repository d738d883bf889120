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

#include "descriptor.h"

namespace varnok::tool {

enum class Compression { none, gzip, zstd };

// The compression that the file's name asks for.
Compression compression_of(std::string_view path);

// The longest line that is written and read, its line end included: a
// longer one is refused by the writer and passed over by the reader.
inline constexpr size_t LINE_LIMIT = size_t{8} << 20;

// Appends lines to a file, each on the disk once it is written. A
// compressed file holds each line in a gzip member or zstd frame of its
// own, so that a file cut off at any point holds every line written before
// the last one whole, and readers go on past a damaged one.
class LineAppender {
  public:
    // Opens (creates) path for appending. A damaged end left by a crash is
    // cut back first to the last whole line (member, frame), and *said
    // tells so; a damaged end that holds whole lines a reader can still
    // get is kept, and said too. Nothing with *error set when the file
    // cannot be opened or cut back.
    static std::unique_ptr<LineAppender> open(const std::string &path, std::string *said,
                                              std::string *error);
    virtual ~LineAppender() = default;
    LineAppender(const LineAppender &) = delete;
    LineAppender &operator=(const LineAppender &) = delete;

    // Writes line and a line end, and puts them on the disk. False with
    // *error set when that fails, or the line is longer than LINE_LIMIT
    // (then nothing is written).
    virtual bool append(std::string_view line, std::string *error) = 0;
    // Closes the file; also done by the destructor, without the report.
    // False with *error set on failure.
    bool close(std::string *error);

  protected:
    explicit LineAppender(Descriptor fd) : fd_(std::move(fd)) {}
    // Writes all of bytes and puts them on the disk; false with *error set.
    bool write_synced(std::string_view bytes, std::string *error) const;

  private:
    Descriptor fd_;
};

// What LineReader::next() found.
enum class LineRead {
    line,   // a whole line
    damage, // a stretch passed over: a damaged member or frame, a line too long
    end,    // the end of the file
    failed, // the file cannot be read (or a stop signal came)
};

// The decompressed bytes of a file, a chunk at a time (stream_decoder.h).
class Decoder;

// Reads a file's lines in turn, decompressed as its name says, and goes back
// to a line read before: a plain file seeks to it, a compressed stream is
// read again from the start of the file up to it. Holds the line being read
// and one chunk, never more than LINE_LIMIT of a line. The file stays open:
// one renamed or removed since is read on, and one written anew in place is
// read as it is now.
class LineReader {
  public:
    // Nothing, with *error set, when the file cannot be opened. ahead:
    // a compressed file is decompressed ahead of the reading, on a thread
    // of its own (read_ahead.h), for a program that reads a file through
    // and starts no other process meanwhile.
    static std::optional<LineReader> open(const std::string &path, std::string *error,
                                          bool ahead = false);
    ~LineReader();
    LineReader(LineReader &&) noexcept;
    LineReader &operator=(LineReader &&) noexcept;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its line end. At damage, *error says where it
    // is and what was passed over: the part of a line before it is
    // dropped, and the next call reads on after it. At the end of the
    // file a last line without a line end is no line (tail_bytes() counts
    // it). When the file cannot be read, or a stop signal came, *error is
    // set.
    LineRead next(std::string *line, std::string *error);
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
    // next line.
    LineRead fill(std::string *error);
    // Passes over the rest of a line longer than LINE_LIMIT: line once
    // past its end.
    LineRead skip_long_line(std::string *error);
    // Empties the buffer, which goes on at offset.
    void restart(uint64_t offset);

    std::unique_ptr<Decoder> decoder_;
    std::string buffer_;    // decompressed bytes from start_ on
    uint64_t start_ = 0;    // of the buffer's first byte
    size_t position_ = 0;   // in the buffer: the next line's start
    bool skipping_ = false; // the rest of a line too long is to be passed over
};

} // namespace varnok::tool

#endif
