// SPDX-License-Identifier: MIT
#include "take_guests.h"

#include <cerrno>
#include <cstring>

#include "stop.h"
#include "take.h"

namespace varnok::tool {

namespace {

inline constexpr char ZVM_TYPE[] = "z/VM Hypervisor";

bool may_pass(int error) {
    return error == EBUSY || error == EAGAIN || error == ESTALE;
}

} // namespace

bool is_zvm_snapshot(const system_record &root) {
    return std::strcmp(root.name, ZVM_TYPE) == 0;
}

TakenGuests take_guests(const std::string &root, bool wait) {
    TakenGuests taken;
    for (int attempts = 1;; ++attempts) {
        // The pause precedes the first try too, because the snapshot taken just before has used
        // this second's refresh. A stop here replaces the failure text of an earlier try.
        if (!pause_unless_stopped(seconds_to_next_turn(1))) {
            taken.failure = "the z/VM guests were not taken: stopped";
            return taken;
        }
        // Cleared before the call and copied right after it, so that the message and may_pass()
        // judge this call's error and not a leftover one.
        errno = 0;
        taken.guests.reset(get_zvm_info(root.c_str()));
        const int error = errno;
        if (taken.guests) {
            return taken;
        }
        taken.failure = std::string("the z/VM guests cannot be read: ") + std::strerror(error);
        if (!wait || !may_pass(error) || attempts > MAX_RETRIES) {
            return taken;
        }
    }
}

} // namespace varnok::tool
