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

} // namespace

bool DecimalScan::feed(const char *text, size_t size) noexcept {
    const auto *byte = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const end = byte + size;
    while (byte != end) {
        const unsigned char c = *byte;
        switch (stage_) {
        case Stage::blanks:
            if (is_blank(c)) {
                ++byte;
                continue;
            }
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                ++byte;
            }
            stage_ = Stage::digits;
            continue;
        case Stage::digits: {
            const unsigned digit = c - static_cast<unsigned>('0');
            if (digit > 9) {
                stage_ = Stage::ended;
                return false;
            }
            found_ = true;
            if (!overflow_) {
                if (magnitude_ > (UINT64_MAX - digit) / 10) {
                    overflow_ = true;
                } else {
                    magnitude_ = magnitude_ * 10 + digit;
                }
            }
            ++byte;
            continue;
        }
        case Stage::ended:
            return false;
        }
    }
    return stage_ != Stage::ended;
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
