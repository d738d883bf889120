// SPDX-License-Identifier: MIT
#include "take.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>
#include <random>

#include "file_modes.h"
#include "snapshot.h"
#include "stop.h"

namespace varnok::tool {

namespace {

inline constexpr double NANOSECONDS = 1e9;
// The part of a second after the next full second at which a retry comes.
inline constexpr double EARLIEST_OFFSET = 0.05;
inline constexpr double LATEST_OFFSET = 0.95;

// One call of the library the layout needs; the records' view, or why
// there is none.
Taken take_once(const std::string &root, const TakeOptions &options) {
    Taken taken;
    const FailureContext context{options.looked_up, read_update_stamp(root)};
    Snapshot levels;
    ZvmSnapshot guests;
    if (options.zvm) {
        guests.reset(get_zvm_info(root.c_str()));
    } else {
        levels.reset(get_hypervisor_info(root.c_str()));
    }
    taken.error = levels || guests ? 0 : errno;
    taken.attempts = 1;
    if (guests) {
        taken.view = view_of(*guests);
    } else if (levels) {
        if (options.demo) {
            mark_demo_hypervisor(*levels);
        }
        taken.view = view_of(*levels);
    } else {
        taken.failure = diagnose_failure(root, context);
    }
    return taken;
}

} // namespace

double seconds_to_next_turn(double seconds) {
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        static_cast<unsigned long>(getpid()) * 2654435761UL ^
        static_cast<unsigned long>(std::time(nullptr))));
    std::uniform_real_distribution<double> offset(EARLIEST_OFFSET, LATEST_OFFSET);
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    const double fraction = static_cast<double>(now.tv_nsec) / NANOSECONDS;
    const double whole = std::max(1.0, std::floor(fraction + seconds));
    return whole - fraction + offset(generator);
}

bool worth_another_try(const Diagnosis &failure, int attempts) {
    return failure.transient() && attempts < MAX_TRIES;
}

std::string default_root() {
    return get_hypervisor_rootpath();
}

Taken take_snapshot(const std::string &root, const TakeOptions &options) {
    for (int attempts = 1;; ++attempts) {
        Taken taken;
        {
            // The demonstration's update file is write-only, as the kernel's
            // is: even root must obey that for the stamps to come from its
            // modification time.
            std::optional<FileModesObeyed> obeyed;
            if (options.demo) {
                obeyed.emplace();
            }
            taken = take_once(root, options);
        }
        taken.attempts = attempts;
        if (taken.taken() || !options.wait || !worth_another_try(*taken.failure, attempts) ||
            !pause_unless_stopped(seconds_to_next_turn(1))) {
            return taken;
        }
    }
}

} // namespace varnok::tool
