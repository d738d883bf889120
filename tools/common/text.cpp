// SPDX-License-Identifier: MIT
#include "text.h"

#include <langinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "unreadable.h"

namespace varnok::tool {

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, or 0 when
// it does not start with one (overlong forms, surrogates and code points
// above U+10FFFF are invalid).
size_t utf8_sequence_length(std::string_view bytes) {
    // Compared as unsigned, since a plain char may be signed and bytes from 0x80 up would then be
    // negative. The first byte is read before any size check, so the caller must not pass empty
    // bytes.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    // The range allowed for the second byte, narrowed below for four leads: this is what rejects
    // overlong forms, surrogates and points that are too high. ED A0 80 would decode to U+D800,
    // but after ED the second byte may be at most 9F, so it gives 0.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // Leads C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text
    // counts as invalid.
    if (bytes.size() < length) {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

void append_hex_escape(std::string &out, unsigned char byte) {
    // A backslash, an x, two digits and the terminating zero.
    char escape[5];
    (void)std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

// The code point of a valid UTF-8 sequence of length bytes.
char32_t code_point(std::string_view sequence) {
    // The mask undoes the sign extension of a negative char.
    const auto byte = [&](size_t i) { return static_cast<char32_t>(sequence[i]) & 0xffU; };
    // Indexed by the sequence's length, 1 to 4; entry 0 only fills the place. C3 A9 gives 0x03
    // from its lead, then 0x03 << 6 | 0x29 = 0xE9.
    static constexpr char32_t LEAD_BITS[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t point = byte(0) & LEAD_BITS[sequence.size()];
    for (size_t i = 1; i < sequence.size(); ++i) {
        point = (point << 6U) | (byte(i) & 0x3fU);
    }
    return point;
}

// Unicode's format characters (general category Cf) and the line and
// paragraph separators (Zl, Zp), as of Unicode 15.
constexpr struct {
    // Both ends belong to the range.
    char32_t first;
    char32_t last;
} INVISIBLE[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Whether the character acts on a terminal or changes what is read.
bool unsafe_for_terminal(char32_t point) {
    // The control characters, DEL and the C1 controls; newline and tab are among them, so
    // terminal_text() escapes these too.
    if (point < 0x20 || (point >= 0x7f && point < 0xa0)) {
        return true;
    }
    for (const auto &range : INVISIBLE) {
        if (point >= range.first && point <= range.last) {
            return true;
        }
    }
    return false;
}

} // namespace

// A backslash is itself written as \x5c, so each backslash in the result starts an escape and
// unescape_invalid_utf8() can restore the exact bytes. Of an invalid sequence one byte is escaped
// at a time, and the check starts afresh at the next one.
std::string escape_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const size_t length = utf8_sequence_length(bytes);
        if (length == 0 || bytes[0] == '\\') {
            append_hex_escape(out, static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

std::string terminal_text(std::string_view bytes, Charset charset) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t length = utf8_sequence_length(bytes);
        // The length test comes first because code_point() needs a valid, non-empty sequence. With
        // Charset::ascii longer sequences are escaped whole: C3 A9 becomes \xc3\xa9.
        const bool safe = length > 0 && bytes[0] != '\\' &&
                          (charset == Charset::utf8 || length == 1) &&
                          !unsafe_for_terminal(code_point(bytes.substr(0, length)));
        if (safe) {
            out.append(bytes.substr(0, length));
        } else {
            // Every byte of an unsafe character: the escape says what it was.
            length = std::max<size_t>(length, 1);
            for (size_t i = 0; i < length; ++i) {
                append_hex_escape(out, static_cast<unsigned char>(bytes[i]));
            }
        }
        bytes.remove_prefix(length);
    }
    return out;
}

// The answer follows the locale set when this is called. Any codeset name other than exactly UTF-8
// counts as ASCII, which escapes more.
Charset locale_charset() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? Charset::utf8 : Charset::ascii;
}

// The width counts bytes. The last piece is added even when empty, so an empty text gives one
// empty line.
std::vector<std::string> wrap_text(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string_view rest = text;
    // With a width of 0 the loop would cut nothing off and never end.
    width = std::max<size_t>(width, 1);
    while (rest.size() > width) {
        // The search includes the position just after a full line: "hello world" at width 5 finds
        // the space at 5 and gives "hello" and "world". A space at position 0 is not used, as it
        // would give an empty line; the text is then cut at the width.
        size_t cut = rest.rfind(' ', width);
        const bool at_space = cut != std::string_view::npos && cut > 0;
        if (!at_space) {
            cut = width;
        }
        lines.emplace_back(rest.substr(0, cut));
        // The space at the cut is dropped; a cut inside a word loses nothing.
        rest.remove_prefix(at_space ? cut + 1 : cut);
    }
    lines.emplace_back(rest);
    return lines;
}

// Reverses escape_invalid_utf8(). Only \x with two lowercase hex digits is accepted; any other use
// of a backslash makes the whole text invalid.
std::optional<std::string> unescape_invalid_utf8(std::string_view text) {
    const auto hex = [](char digit) -> int {
        if (digit >= '0' && digit <= '9') {
            return digit - '0';
        }
        return digit >= 'a' && digit <= 'f' ? digit - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 3 >= text.size()) {
            return std::nullopt;
        }
        // A wrong x or first digit makes high -1, which makes low -1 as well, so one test covers
        // all three characters.
        const int high = text[i + 1] == 'x' ? hex(text[i + 2]) : -1;
        const int low = high < 0 ? -1 : hex(text[i + 3]);
        if (low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return out;
}

std::optional<std::string> counter_text(uint64_t value) {
    if (unreadable(value)) {
        return std::nullopt;
    }
    return std::to_string(value);
}

std::optional<std::string> count_text(int32_t count) {
    if (count < 0) {
        return std::nullopt;
    }
    return std::to_string(count);
}

// Each limit is tested on the rounded value, so that rounding never shows a full next unit: 999950
// us would round to 1000 ms and becomes "1.0s", and 59.96 s becomes "1.0m".
std::optional<std::string> duration_text(uint64_t microseconds) {
    if (unreadable(microseconds)) {
        return std::nullopt;
    }
    // The unit is the first whose value, in tenths and rounded, stays below
    // the next unit's size.
    static constexpr struct {
        double microseconds;
        double limit; // tenths
        const char *unit;
    } units[] = {
        {1e6, 600, "s"},
        {60e6, 600, "m"},
        {3600e6, 240, "h"},
        {86400e6, 10000, "d"},
    };
    const auto value = static_cast<double>(microseconds);
    char text[32];
    if (microseconds < 1000) {
        (void)std::snprintf(text, sizeof text, "%uus", static_cast<unsigned>(microseconds));
        return std::string(text);
    }
    // Below a second: milliseconds, with a decimal below 100 ms.
    if (const double tenths = std::round(value / 100); tenths < 1000) {
        (void)std::snprintf(text, sizeof text, "%.1fms", tenths / 10);
        return std::string(text);
    }
    if (const double milliseconds = std::round(value / 1000); milliseconds < 1000) {
        (void)std::snprintf(text, sizeof text, "%.0fms", milliseconds);
        return std::string(text);
    }
    // From 1000 days on no unit fits, and whole days are shown.
    for (const auto &unit : units) {
        const double tenths = std::round(value / unit.microseconds * 10);
        if (tenths < unit.limit) {
            (void)std::snprintf(text, sizeof text, "%.1f%s", tenths / 10, unit.unit);
            return std::string(text);
        }
    }
    (void)std::snprintf(text, sizeof text, "%.0fd", std::round(value / 86400e6));
    return std::string(text);
}

std::optional<std::string> memory_text(uint64_t kib) {
    if (unreadable(kib)) {
        return std::nullopt;
    }
    static constexpr double KIB = 1024;
    static constexpr const char *UNITS[] = {"M", "G", "T", "P", "E"};
    char text[32];
    if (kib < 1024) {
        (void)std::snprintf(text, sizeof text, "%uK", static_cast<unsigned>(kib));
        return std::string(text);
    }
    double value = static_cast<double>(kib) / KIB;
    size_t unit = 0;
    // Compared as rounded tenths, so 1048575 KiB shows as "1.0G" and not "1024.0M". The last unit
    // has none after it and may pass 1024.
    while (std::round(value * 10) >= KIB * 10 && unit + 1 < std::size(UNITS)) {
        value /= KIB;
        ++unit;
    }
    (void)std::snprintf(text, sizeof text, "%.1f%s", value, UNITS[unit]);
    return std::string(text);
}

std::optional<uint64_t> memory_bytes(uint64_t kib) {
    static constexpr uint64_t KIB = 1024;
    // Tested by division, since the product itself would wrap around.
    if (unreadable(kib) || kib > UINT64_MAX / KIB) {
        return std::nullopt;
    }
    return kib * KIB;
}

// Nothing only when both flags are negative; a single one shows as "?". So 1 and 1 give "cap,ded",
// -1 and 1 give "?,ded", and 0 and 0 an empty text, which differs from no value.
std::optional<std::string> flags_text(int32_t capped, int32_t dedicated) {
    if (capped < 0 && dedicated < 0) {
        return std::nullopt;
    }
    std::string shown = capped < 0 ? "?" : capped == 1 ? "cap" : "";
    const std::string other = dedicated < 0 ? "?" : dedicated == 1 ? "ded" : "";
    return shown + (shown.empty() || other.empty() ? other : "," + other);
}

std::string share_text(double percent) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f", percent);
    return text;
}

// In local time; a stamp that cannot be converted or formatted is shown as its plain number.
std::string stamp_text(long stamp) {
    const auto seconds = static_cast<time_t>(stamp);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::to_string(stamp);
    }
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return std::to_string(stamp);
    }
    return text;
}

} // namespace varnok::tool
