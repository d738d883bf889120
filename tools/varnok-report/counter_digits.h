// SPDX-License-Identifier: MIT
// A counter's JSON number read eight digits at a time: most of a long
// recording's numbers are counters of ten and more digits, whose digits one
// by one took more time than the rest of their line's parse.
#ifndef VARNOK_REPORT_COUNTER_DIGITS_H
#define VARNOK_REPORT_COUNTER_DIGITS_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varnok::report {

namespace counter_digits {

inline constexpr uint64_t ONES = 0x0101010101010101U;
inline constexpr uint64_t HIGH_NIBBLES = 0xF0 * ONES;
inline constexpr uint64_t ZEROS = 0x30 * ONES;
inline constexpr size_t WORD = 8;
// Digits below 2^64 whatever they are.
inline constexpr size_t MOST = 19;

// The value of the eight ASCII digits at text; false where one is none.
// Both readers are inlined into each counter of a CPU whatever else the
// compiler inlines there: a call costs more than reading the digits.
[[gnu::always_inline]] inline bool eight(const char *text, uint64_t &out) {
    uint64_t word = 0;
    std::memcpy(&word, text, WORD);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word); // the first digit in the low byte
    }
    // A byte is a digit where its high nibble is 3 and stays 3 with 6 more.
    if ((word & HIGH_NIBBLES) != ZEROS || ((word + 6 * ONES) & HIGH_NIBBLES) != ZEROS) {
        return false;
    }
    word -= ZEROS;
    word = word * 10 + (word >> 8U);                 // pairs of digits
    const uint64_t pairs = 0x000000FF000000FFU;      // two pairs of four
    const uint64_t high = 100 + (1000000ULL << 32U); // for pairs 1 and 3
    const uint64_t low = 1 + (10000ULL << 32U);      // for pairs 2 and 4
    out = (((word & pairs) * high) + (((word >> 16U) & pairs) * low)) >> 32U;
    return true;
}

inline bool json_space(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

} // namespace counter_digits

// token: a JSON token and the blanks after it. True for digits as the
// recorder writes them (no leading zero, at most 19); false for any other
// token, which a full number parser then reads with its checks.
[[gnu::always_inline]] inline bool read_counter_digits(std::string_view token, uint64_t &out) {
    using namespace counter_digits;
    const char *text = token.data();
    const size_t size = token.size();
    uint64_t value = 0;
    size_t digits = 0;
    uint64_t chunk = 0;
    while (digits + WORD <= MOST && size - digits >= WORD && eight(text + digits, chunk)) {
        value = value * 100000000U + chunk;
        digits += WORD;
    }
    while (digits < size && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits > MOST || (text[0] == '0' && digits > 1)) {
        return false;
    }
    for (size_t at = digits; at < size; ++at) {
        if (!json_space(text[at])) {
            return false;
        }
    }
    out = value;
    return true;
}

} // namespace varnok::report

#endif
