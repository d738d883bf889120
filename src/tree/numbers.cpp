// SPDX-License-Identifier: MIT
#include "numbers.h"

#include <limits.h>

namespace varnok {

namespace {

// White space as the C locale classifies it. The library never sets a
// locale, and no locale that the C library ships classifies another byte
// as white space.
bool is_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Magnitudes below this take any digit without overflow.
constexpr uint64_t SAFE = (UINT64_MAX - 9) / 10 + 1;

} // namespace

bool DecimalScan::feed(const char *text, size_t size) noexcept {
    const auto *byte = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const end = byte + size;
    if (stage_ == Stage::blanks) {
        while (byte != end && is_blank(*byte)) {
            ++byte;
        }
        if (byte == end) {
            return true;
        }
        if (*byte == '+' || *byte == '-') {
            negative_ = *byte == '-';
            ++byte;
        }
        stage_ = Stage::digits;
    }
    if (stage_ == Stage::digits) {
        // In locals: the text's bytes may alias the members, which would
        // otherwise be stored and loaded again for every digit.
        uint64_t magnitude = magnitude_;
        bool overflow = overflow_;
        const unsigned char *const first = byte;
        bool more = true;
        for (; byte != end; ++byte) {
            const unsigned digit = *byte - static_cast<unsigned>('0');
            if (digit > 9) {
                more = false;
                break;
            }
            // Below SAFE no digit can overflow; at or above it, the exact
            // test. Past the range the magnitude stays as it was, above
            // SAFE: all that counts then is that it overflowed.
            if (magnitude < SAFE || (!overflow && magnitude <= (UINT64_MAX - digit) / 10)) {
                magnitude = magnitude * 10 + digit;
            } else {
                overflow = true;
            }
        }
        magnitude_ = magnitude;
        overflow_ = overflow;
        found_ = found_ || byte != first;
        if (!more) {
            stage_ = Stage::ended;
        }
        return more;
    }
    return false;
}

uint64_t DecimalScan::as_unsigned() const noexcept {
    if (overflow_) {
        return UINT64_MAX;
    }
    return negative_ ? 0 - magnitude_ : magnitude_;
}

long DecimalScan::as_signed() const noexcept {
    const auto largest = static_cast<uint64_t>(LONG_MAX);
    if (!negative_) {
        return overflow_ || magnitude_ > largest ? LONG_MAX : static_cast<long>(magnitude_);
    }
    if (overflow_ || magnitude_ > largest + 1) {
        return LONG_MIN;
    }
    // Modular: the magnitude LONG_MAX + 1 gives LONG_MIN.
    return static_cast<long>(0 - magnitude_);
}

} // namespace varnok
