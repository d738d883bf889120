// SPDX-License-Identifier: MIT
// Texts of the tool's output: escaping of names for JSON and for terminals,
// counters, counts, shares, stamps and lines wrapped to a width.
#ifndef VARNOK_TOOL_TEXT_H
#define VARNOK_TOOL_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::tool {

// Names and types are bytes without a character set. For JSON, every byte
// that is not part of a valid UTF-8 sequence becomes the four characters
// \xHH, and a backslash becomes \x5c, so that the escaping can be undone
// without ambiguity; everything else is kept as it is.
std::string escape_invalid_utf8(std::string_view bytes);
// Undoes escape_invalid_utf8; nothing for a text it cannot have made (a
// backslash not followed by x and two lowercase hex digits).
std::optional<std::string> unescape_invalid_utf8(std::string_view text);

// For output that people read on a terminal, names and types are made
// harmless: every byte of what would act on the terminal or change what is
// read becomes \xHH, and a backslash \x5c, as in the JSON. These are the
// bytes that are no valid UTF-8, the control characters (C0, DEL, C1), the
// format characters (Unicode category Cf: the bidirectional controls such as
// U+202E, the zero-width characters, the soft hyphen, the byte order mark)
// and the line and paragraph separators. With ascii, every byte outside
// printable ASCII is escaped, for a screen that gives each byte a column.
enum class Charset { utf8, ascii };
std::string terminal_text(std::string_view bytes, Charset charset);

// The character set of the locale's output: utf8 where its codeset is
// UTF-8, else ascii (call after setlocale).
Charset locale_charset();

// The text in lines of at most width bytes, broken at spaces where it can
// be and within a word longer than a line; at least one line.
std::vector<std::string> wrap_text(const std::string &text, size_t width);

// A counter as decimal text, or nothing when it could not be read (all ones).
std::optional<std::string> counter_text(uint64_t value);

// A count of CPUs or systems, or nothing when the level could not be read
// (-1).
std::optional<std::string> count_text(int32_t count);

// A time in microseconds as a person reads it: "us" (microseconds) below a
// millisecond, "ms" below a second (one decimal below 100 ms), then with one
// decimal "s" (seconds) below a minute, "m" (minutes) below an hour, "h"
// (hours) below a day, else "d" (days; whole days from 1000 days on), e.g.
// "950us", "1.2ms", "420ms", "42.5s", "12.0m", "3.4h", "41.0d". At most six
// characters below 100000 days. Nothing when the counter could not be read
// (all ones).
std::optional<std::string> duration_text(uint64_t microseconds);

// Memory in KiB as a person reads it, in powers of 1024: "512K" below a
// MiB, then with one decimal "M", "G", "T" ("1.5G"). Nothing when the value
// could not be read (all ones).
std::optional<std::string> memory_text(uint64_t kib);

// Memory in KiB as bytes, or nothing when unreadable (all ones) or too
// large for 64 bits.
std::optional<uint64_t> memory_bytes(uint64_t kib);

// A guest's flags: "cap" (capped share), "ded" (dedicated CPUs),
// "cap,ded", "" for neither, "?" for one that could not be read (-1), and
// nothing when neither could.
std::optional<std::string> flags_text(int32_t capped, int32_t dedicated);

// A share in percent with one decimal.
std::string share_text(double percent);

// The stamp as local time, "YYYY-MM-DD HH:MM:SS".
std::string stamp_text(long stamp);

} // namespace varnok::tool

#endif
