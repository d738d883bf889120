// SPDX-License-Identifier: MIT
// The decompressed bytes of a file, a chunk at a time: a plain file as it
// is, a compressed one member by member (gzip) or frame by frame (zstd),
// going on past a damaged one at the next one's start.
#ifndef VARNOK_TOOL_STREAM_DECODER_H
#define VARNOK_TOOL_STREAM_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compressed_file.h"
#include "descriptor.h"

namespace varnok::tool {

// How many decompressed bytes the readers of a file ask a decoder for at a
// time: one chunk holds a damage's bytes or an end whole.
inline constexpr size_t DECODED_CHUNK = 1 << 16;

// What a decoder gives.
enum class Decoded {
    data,   // bytes
    end,    // the end of the file
    damage, // a damaged member or frame passed over
    failed, // the file cannot be read
};

class Decoder {
  public:
    virtual ~Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Up to size bytes into out, *got of them: data. damage where a
    // member or frame is damaged, with *error saying at which byte of the
    // file and where reading goes on: the bytes given of it before are
    // part of that damage, and the next call reads on at the next one.
    // failed with *error set when the file cannot be read.
    virtual Decoded read(char *out, size_t size, size_t *got, std::string *error) = 0;
    // At the end: whether the last member or frame ended in its middle.
    [[nodiscard]] virtual bool cut_short() const { return false; }
    // The byte of the file after the last whole member or frame, and
    // whether the decoder is inside one now (always 0 and false for a
    // plain file).
    [[nodiscard]] virtual uint64_t whole_end() const { return 0; }
    [[nodiscard]] virtual bool inside() const { return false; }
    // Goes to offset of the decompressed bytes; false where the stream
    // cannot (a compressed one).
    virtual bool seek(uint64_t /*offset*/) { return false; }
    // Goes back to the start of the file.
    virtual bool rewind() = 0;

  protected:
    Decoder() = default;
};

// The decoder of fd, read from its start. Nothing with *error set when
// no decompression can be started.
std::unique_ptr<Decoder> open_decoder(Descriptor fd, Compression compression, std::string *error);

std::string system_error(const char *what);

} // namespace varnok::tool

#endif
