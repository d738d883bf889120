// SPDX-License-Identifier: MIT
// Texts of the tool's output: escaping of names for JSON, counters, counts,
// shares and stamps.
#ifndef VARNOK_TOOL_TEXT_H
#define VARNOK_TOOL_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::tool {

// Names and types are bytes without a character set. For JSON, every byte
// that is not part of a valid UTF-8 sequence becomes the four characters
// \xHH, and a backslash becomes \x5c, so that the escaping can be undone
// without ambiguity; everything else is kept as it is.
std::string escape_invalid_utf8(std::string_view bytes);

// A counter as decimal text, or nothing when it could not be read (all ones).
std::optional<std::string> counter_text(uint64_t value);

// A count of CPUs or systems, or nothing when the level could not be read
// (-1).
std::optional<std::string> count_text(int32_t count);

// A share in percent with one decimal.
std::string share_text(double percent);

// The stamp as local time, "YYYY-MM-DD HH:MM:SS".
std::string stamp_text(long stamp);

} // namespace varnok::tool

#endif
