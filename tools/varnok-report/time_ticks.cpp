// SPDX-License-Identifier: MIT
#include "time_ticks.h"

#include <array>
#include <ctime>

namespace varnok::report {

namespace {

// Computes the ticks of a time axis in three stages. step_for picks a step from the length of the
// span, time_ticks moves the start up to a multiple of it in local time, and label formats each
// tick as finely as the step needs.
inline constexpr long MINUTE = 60;
inline constexpr long DAY = 86400;
inline constexpr std::array<long, 21> STEPS = {1,     2,     5,     10,    15,     30,     60,
                                               120,   300,   600,   900,   1800,   3600,   7200,
                                               10800, 21600, 43200, 86400, 172800, 604800, 2419200};

struct tm local_parts(long stamp) {
    const time_t seconds = stamp;
    struct tm parts {};
    (void)localtime_r(&seconds, &parts);
    return parts;
}

std::string label(long stamp, long step) {
    const struct tm parts = local_parts(stamp);
    char text[64];
    const size_t length = step < MINUTE ? std::strftime(text, sizeof text, "%H:%M:%S", &parts)
                          : step < DAY  ? std::strftime(text, sizeof text, "%m-%d %H:%M", &parts)
                                        : std::strftime(text, sizeof text, "%m-%d", &parts);
    // strftime returns 0 when it produced no text; the plain number of seconds then stands in.
    return length == 0 ? std::to_string(stamp) : std::string(text, length);
}

// The smallest round step that ticks seconds in at most most steps.
long step_for(long seconds, int most) {
    // STEPS must stay ascending, since the first fit wins: 7200 seconds in at most 8 steps skip
    // 600, which covers 4800, and take 900.
    for (const long step : STEPS) {
        if (seconds <= step * most) {
            return step;
        }
    }
    // Beyond the table the step is rounded up to a whole multiple of its last entry.
    const long largest = STEPS.back();
    return (seconds / most + largest - 1) / largest * largest;
}

} // namespace

std::vector<TimeTick> time_ticks(long from, long to, int most) {
    if (to <= from) {
        return {{from, label(from, 1)}};
    }
    const long step = step_for(to - from, most);
    // Multiples of the step in local time: whole hours and days as the
    // clock on the wall shows them.
    const long offset = local_parts(from).tm_gmtoff;
    const long local = from + offset;
    // Rounds up so that no tick lies before from. With from 10000, offset 3600 and step 3600,
    // local is 13600, which rounds up to 14400 and gives a first tick at 10800.
    long at = (local / step + (local % step != 0 ? 1 : 0)) * step - offset;
    std::vector<TimeTick> ticks;
    for (; at <= to; at += step) {
        ticks.push_back({at, label(at, step)});
    }
    return ticks;
}

} // namespace varnok::report
