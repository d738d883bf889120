// SPDX-License-Identifier: MIT
#include "stop.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>

namespace varnok::tool {

namespace {

inline constexpr long NANOSECONDS = 1000000000L;
inline constexpr int STOP_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The handler writes this and ordinary code reads it, hence volatile sig_atomic_t. Zero means no
// stop signal yet; a later one overwrites an earlier one, so the last received decides how the
// program ends.
volatile std::sig_atomic_t received_signal = 0;

extern "C" void record_stop(int signal_number) {
    received_signal = signal_number;
}

} // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = record_stop;
    // Writes to a pipe go on after the handler; pauses end early anyway.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A second signal during the clean-up is recorded, not acted on.
    for (const int signal_number : STOP_SIGNALS) {
        (void)sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : STOP_SIGNALS) {
        (void)sigaction(signal_number, &action, nullptr);
    }
    (void)std::signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() {
    return received_signal != 0;
}

// The default action must be back before the raise, or record_stop would merely run again, and
// unblocking lets the raised signal through where the mask holds it back.
void end_by_stop_signal() {
    const int signal_number = received_signal;
    if (signal_number == 0) {
        return;
    }
    (void)std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    (void)sigaddset(&only, signal_number);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)std::raise(signal_number);
}

bool pause_unless_stopped(double seconds) {
    if (stop_requested()) {
        return false;
    }
    // Written as a negation so that NaN, like zero and negative values, returns here instead of
    // reaching the conversion to time_t.
    if (!(seconds > 0)) {
        return true;
    }
    const double whole = std::floor(seconds);
    struct timespec remaining {
        static_cast<time_t>(whole), static_cast<long>((seconds - whole) * NANOSECONDS)
    };
    // nanosleep writes the unslept time back into remaining, so after a signal that is no stop the
    // loop waits only for the rest.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR || stop_requested()) {
            break;
        }
    }
    return !stop_requested();
}

} // namespace varnok::tool
