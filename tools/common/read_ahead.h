// SPDX-License-Identifier: MIT
// A decoder that decompresses ahead of its reader, on a thread of its own,
// so that a program reading a compressed file from start to end parses one
// chunk while the next is being decompressed.
#ifndef VARNOK_TOOL_READ_AHEAD_H
#define VARNOK_TOOL_READ_AHEAD_H

#include <memory>

#include "stream_decoder.h"

namespace varnok::tool {

// inner, read ahead by a few chunks (read as it is where no thread can be
// started). Only for a program that starts no other process meanwhile (a
// thread does not survive a fork).
std::unique_ptr<Decoder> read_ahead(std::unique_ptr<Decoder> inner);

} // namespace varnok::tool

#endif
