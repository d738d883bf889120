// SPDX-License-Identifier: MIT
#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace varnok::report {

namespace {

// No series of one machine needs more: a million steps of the resolution.
inline constexpr size_t MAX_BINS = 1U << 20U;

} // namespace

void Statistics::add(double value, double seconds, long at, bool ranked) {
    if (!(seconds > 0) || !std::isfinite(value) || value < 0) {
        return;
    }
    sum_ += value * seconds;
    seconds_ += seconds;
    if (!ranked) {
        return;
    }
    ranked_seconds_ += seconds;
    // Rounded to the nearest step (value is not negative).
    const double scaled = value * per_step_ + 0.5;
    const size_t bin =
        scaled >= static_cast<double>(MAX_BINS - 1) ? MAX_BINS - 1 : static_cast<size_t>(scaled);
    if (bin >= seconds_at_.size()) {
        seconds_at_.resize(bin + 1, 0.0);
    }
    seconds_at_[bin] += seconds;
    if (!peak_ || value > peak_->value) {
        peak_ = Peak{value, at};
    }
}

std::optional<double> Statistics::average() const {
    if (seconds_ <= 0) {
        return std::nullopt;
    }
    return sum_ / seconds_;
}

std::optional<double> Statistics::percentile(double fraction) const {
    if (ranked_seconds_ <= 0) {
        return std::nullopt;
    }
    // Nearest rank over time: the first value whose cumulative seconds
    // reach the fraction of all (with room for the sums' rounding).
    const double wanted = fraction * ranked_seconds_ * (1 - 1e-12);
    // A rounded value is never above the maximum, nor a rank of it.
    double below = 0;
    for (size_t bin = 0; bin < seconds_at_.size(); ++bin) {
        below += seconds_at_[bin];
        if (seconds_at_[bin] > 0 && below >= wanted) {
            return std::min(static_cast<double>(bin) * resolution_, peak_->value);
        }
    }
    return peak_->value;
}

} // namespace varnok::report
