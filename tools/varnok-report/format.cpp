// SPDX-License-Identifier: MIT
#include "format.h"

#include <cstdio>
#include <ctime>

namespace varnok::report {

namespace {

// Turns CPU counts, percentages, stamps and durations into the short texts of the report. The two
// number functions share fixed_point and differ only in decimals; the two time functions share
// time_text and differ in zone and layout. Nothing is kept between calls, and a missing value or
// an unconvertible time still yields a text.
inline constexpr long MINUTE = 60;
inline constexpr long HOUR = 3600;
inline constexpr long DAY = 86400;

std::string time_text(long stamp, bool utc) {
    const time_t seconds = stamp;
    struct tm parts {};
    // The conversion yields null when the year does not fit the tm fields; the stamp's bare digits
    // then stand in for the time.
    if ((utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) == nullptr) {
        return std::to_string(stamp);
    }
    char text[64];
    const size_t length = utc ? std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts)
                              : std::strftime(text, sizeof text, "%m-%d %H:%M", &parts);
    return length == 0 ? std::to_string(stamp) : std::string(text, length);
}

// "-" where there is no value.
std::string fixed_point(std::optional<double> value, int decimals) {
    if (!value) {
        return "-";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

} // namespace

std::string cpus_text(std::optional<double> cpus) {
    return fixed_point(cpus, 2);
}

std::string percent_text(std::optional<double> percent) {
    return fixed_point(percent, 1);
}

std::optional<double> peak_value(const Statistics &statistics) {
    const std::optional<Peak> peak = statistics.maximum();
    return peak ? std::optional<double>(peak->value) : std::nullopt;
}

std::string short_time(long stamp) {
    return time_text(stamp, false);
}

std::string utc_time(long stamp) {
    return time_text(stamp, true);
}

std::string count_of(size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string duration_text(long seconds) {
    if (seconds < MINUTE) {
        return std::to_string(seconds) + "s";
    }
    if (seconds < HOUR) {
        return std::to_string(seconds / MINUTE) + "m";
    }
    if (seconds < DAY) {
        const long minutes = seconds % HOUR / MINUTE;
        return std::to_string(seconds / HOUR) + "h" +
               (minutes == 0 ? "" : " " + std::to_string(minutes) + "m");
    }
    // What is left below the second unit is cut off, not rounded: 187200 seconds are 2 days and
    // 14400 seconds, so "2d 4h", while 89999 give "1d", since the 3599 left hold no full hour.
    const long hours = seconds % DAY / HOUR;
    return std::to_string(seconds / DAY) + "d" +
           (hours == 0 ? "" : " " + std::to_string(hours) + "h");
}

} // namespace varnok::report
