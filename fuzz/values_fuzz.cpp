// SPDX-License-Identifier: MIT
// The value readers against a model of their conversions. The input is the
// whole content of a value file.
//
// The models: a counter is "%llu" (white space, an optional sign, decimal
// digits; all ones on overflow; a minus sign negates in unsigned arithmetic),
// a stamp is "%ld" (the same, signed, saturating at the long range), and a
// first line is at most size - 1 bytes up to and including the first newline,
// which is dropped; an empty file has none.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "input_file.h"
#include "tree/tree.h"

namespace {

[[noreturn]] void fail(const char *what, std::string_view input) {
    fprintf(stderr, "mismatch: %s (input of %zu bytes)\n", what, input.size());
    abort();
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

struct Number {
    bool negative = false;
    bool overflow = false; // the magnitude does not fit 64 bits
    uint64_t magnitude = 0;
};

// White space, a sign, digits: what both conversions read.
std::optional<Number> scan(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    Number number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !is_digit(text[i])) {
        return std::nullopt;
    }
    for (; i < text.size() && is_digit(text[i]); ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (number.magnitude > (UINT64_MAX - digit) / 10) {
            number.overflow = true;
        }
        number.magnitude = number.magnitude * 10 + digit;
    }
    return number;
}

std::optional<uint64_t> model_counter(std::string_view text) {
    const std::optional<Number> number = scan(text);
    if (!number) {
        return std::nullopt;
    }
    if (number->overflow) {
        return UINT64_MAX;
    }
    return number->negative ? 0 - number->magnitude : number->magnitude;
}

std::optional<long> model_stamp(std::string_view text) {
    const std::optional<Number> number = scan(text);
    if (!number) {
        return std::nullopt;
    }
    const auto limit = static_cast<uint64_t>(LONG_MAX);
    if (!number->negative) {
        return number->overflow || number->magnitude > limit ? LONG_MAX
                                                             : static_cast<long>(number->magnitude);
    }
    if (number->overflow || number->magnitude > limit + 1) {
        return LONG_MIN;
    }
    return number->magnitude == limit + 1 ? LONG_MIN : -static_cast<long>(number->magnitude);
}

// The text that read_first_line leaves, as far as a C string shows it.
std::optional<std::string> model_first_line(std::string_view text, int size) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::string_view line = text.substr(0, static_cast<size_t>(size - 1));
    const size_t newline = line.find('\n');
    if (newline != std::string_view::npos) {
        line = line.substr(0, newline);
    }
    return std::string(line.substr(0, line.find('\0')));
}

void check_first_line(const char *path, std::string_view input, int size) {
    // Exactly size bytes, so that a write past the end meets the sanitizer.
    char *text = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (text == nullptr) {
        abort();
    }
    memset(text, 'Z', static_cast<size_t>(size));
    const int result = varnok::read_first_line(path, text, size);
    const std::optional<std::string> expected = model_first_line(input, size);
    if ((result == 0) != expected.has_value()) {
        fail("read_first_line result", input);
    }
    if (result == 0) {
        if (memchr(text, '\0', static_cast<size_t>(size)) == nullptr) {
            fail("read_first_line text not terminated", input);
        }
        if (*expected != text) {
            fail("read_first_line text", input);
        }
    }
    free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const fuzz::InputFile file(input);
    const char *path = file.path();

    constexpr uint64_t UNTOUCHED_COUNTER = 0x5555555555555555ULL;
    uint64_t counter = UNTOUCHED_COUNTER;
    const int counter_result = varnok::read_counter(path, &counter);
    const bool unbounded = fuzz::number_reaches_read_limit(input);
    const std::optional<uint64_t> expected_counter =
        unbounded ? std::nullopt : model_counter(input);
    if ((counter_result == 0) != expected_counter.has_value() ||
        counter != expected_counter.value_or(UNTOUCHED_COUNTER)) {
        fail("read_counter", input);
    }

    constexpr long UNTOUCHED_STAMP = 0x55555555L;
    long stamp = UNTOUCHED_STAMP;
    const int stamp_result = varnok::read_stamp(path, &stamp);
    const std::optional<long> expected_stamp = unbounded ? std::nullopt : model_stamp(input);
    if ((stamp_result == 0) != expected_stamp.has_value() ||
        stamp != expected_stamp.value_or(UNTOUCHED_STAMP)) {
        fail("read_stamp", input);
    }
    // The file opens, so the stamps never switch to modification times.
    if (varnok::stamp_from_mtime) {
        fail("read_stamp switched to modification times", input);
    }

    check_first_line(path, input, varnok::TEXT_READ_SIZE);
    // Small buffers, where the cut and the terminator meet.
    check_first_line(path, input, 2 + static_cast<int>(size % 7));
    return 0;
}
