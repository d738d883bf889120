// SPDX-License-Identifier: MIT
// Numbers and times as the report prints them.
#ifndef VARNOK_REPORT_FORMAT_H
#define VARNOK_REPORT_FORMAT_H

#include <cstddef>
#include <optional>
#include <string>

#include "statistics.h"

namespace varnok::report {

inline constexpr double P50 = 0.50;
inline constexpr double P95 = 0.95;
inline constexpr double P99 = 0.99;

// CPUs with two decimals, a percentage with one; "-" for nothing.
std::string cpus_text(std::optional<double> cpus);
std::string percent_text(std::optional<double> percent);
// The maximum's value, if any.
std::optional<double> peak_value(const Statistics &statistics);
// Local time as "MM-DD HH:MM".
std::string short_time(long stamp);
// Seconds as "45s", "12m", "3h 20m", "4h", "2d 4h", "3d".
std::string duration_text(long seconds);
// A count with its noun: "1 gap", "3 gaps".
std::string count_of(size_t count, const char *one, const char *many);
// An RFC 3339 time in UTC, "2027-01-03T10:00:00Z".
std::string utc_time(long stamp);

} // namespace varnok::report

#endif
