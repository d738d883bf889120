// SPDX-License-Identifier: MIT
// The decimal conversions of the value files, as the C library's "%llu" and
// "%ld" scans perform them in the C locale, for text that arrives in pieces.
#ifndef VARNOK_TREE_NUMBERS_H
#define VARNOK_TREE_NUMBERS_H

#include <stddef.h>
#include <stdint.h>

namespace varnok {

// Reads white space (space, \t, \n, \v, \f, \r, any amount), one optional
// sign and decimal digits, and stops at the first byte that does not fit;
// the end of the input ends the number as well. The digits may run past 64
// bits: the magnitude then counts as overflowed, as the C library's
// conversions see it, and further digits cost nothing.
class DecimalScan {
  public:
    // Takes the next piece of the text. Returns false once the number has
    // ended, or can no longer begin: no later byte changes the result.
    bool feed(const char *text, size_t size) noexcept;

    // Whether at least one digit was read: without one there is no number.
    [[nodiscard]] bool found() const noexcept { return found_; }

    // The value as strtoull gives it: all ones past the range, and a minus
    // sign negating in unsigned arithmetic.
    [[nodiscard]] uint64_t as_unsigned() const noexcept;

    // The value as strtol gives it: saturated at LONG_MIN and LONG_MAX.
    [[nodiscard]] long as_signed() const noexcept;

  private:
    // In digits before the first one is found, any other byte ends the scan
    // without a number.
    enum class Stage : uint8_t { blanks, digits, ended };

    Stage stage_ = Stage::blanks;
    bool negative_ = false;
    bool found_ = false;
    bool overflow_ = false;
    uint64_t magnitude_ = 0;
};

} // namespace varnok

#endif
