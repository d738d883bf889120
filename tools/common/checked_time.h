// SPDX-License-Identifier: MIT
// Arithmetic on times in seconds (stamps, recorded times) that cannot
// overflow: a time out of range gives nothing, never a wrapped value.
#ifndef VARNOK_TOOL_CHECKED_TIME_H
#define VARNOK_TOOL_CHECKED_TIME_H

#include <cstdint>
#include <optional>

namespace varnok::tool {

// seconds in milliseconds; nothing where that does not fit.
inline std::optional<int64_t> milliseconds_of(long seconds) {
    int64_t milliseconds = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(seconds), int64_t{1000}, &milliseconds)) {
        return std::nullopt;
    }
    return milliseconds;
}

// later - earlier; nothing where that does not fit.
inline std::optional<long> seconds_between(long later, long earlier) {
    long difference = 0;
    if (__builtin_sub_overflow(later, earlier, &difference)) {
        return std::nullopt;
    }
    return difference;
}

} // namespace varnok::tool

#endif
