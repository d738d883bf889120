// SPDX-License-Identifier: MIT
// The ticks of a chart's time axis: a round step chosen from the span so
// that the ticks are few, each at a multiple of the step in local time, and
// labels as fine as the step needs (seconds on a span of seconds), each
// tick's its own.
#ifndef VARNOK_REPORT_TIME_TICKS_H
#define VARNOK_REPORT_TIME_TICKS_H

#include <string>
#include <vector>

namespace varnok::report {

struct TimeTick {
    long at = 0;
    std::string label;
};

// At most most + 1 ticks from from to to; one at from where to is not
// after it.
std::vector<TimeTick> time_ticks(long from, long to, int most);

} // namespace varnok::report

#endif
