// SPDX-License-Identifier: MIT
// Files of text lines, compressed where the name says so: ".gz" (gzip,
// through zlib), ".zst" (zstd, through libzstd), else plain.
#ifndef VARNOK_TOOL_COMPRESSED_FILE_H
#define VARNOK_TOOL_COMPRESSED_FILE_H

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

// The whole text of the file, decompressed. A compressed file that ends in
// the middle of its stream (as one that a crash cut off) gives what could be
// decompressed, with *cut_short set. Nothing, with *error set, when the file
// cannot be read or is no stream of its compression.
std::optional<std::string> read_decompressed(const std::string &path, bool *cut_short,
                                             std::string *error);

} // namespace varnok::tool

#endif
