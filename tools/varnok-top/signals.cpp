// SPDX-License-Identifier: MIT
#include "signals.h"

#include <poll.h>

#include <csignal>
#include <initializer_list>

#include "stop.h"

namespace varnok::top {

namespace {

volatile std::sig_atomic_t resize_flag = 0;
volatile std::sig_atomic_t hung_up = 0;
volatile CrashRestore crash_restore = nullptr;
// The mask that wait_for_input waits with: the one before the signals were
// held back.
sigset_t waiting_mask;
bool holding = false;

extern "C" void on_resize(int) {
    resize_flag = 1;
}

extern "C" void on_crash(int signal_number) {
    const CrashRestore restore = crash_restore;
    if (restore != nullptr) {
        restore();
    }
    // Installed with SA_RESETHAND: the default action now.
    (void)raise(signal_number);
}

} // namespace

void install_signal_handlers() {
    tool::install_stop_handlers();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_crash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        (void)sigaction(signal_number, &action, nullptr);
    }
}

void hold_signals_between_waits() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGWINCH}) {
        (void)sigaddset(&held, signal_number);
    }
    holding = sigprocmask(SIG_BLOCK, &held, &waiting_mask) == 0;
}

void set_crash_restore(CrashRestore restore) {
    crash_restore = restore;
}

bool stop_requested() {
    return tool::stop_requested() || hung_up != 0;
}

bool take_resize() {
    if (resize_flag == 0) {
        return false;
    }
    resize_flag = 0;
    return true;
}

bool wait_for_input(int fd, int timeout_ms) {
    if (stop_requested() || resize_flag != 0) {
        timeout_ms = 0;
    }
    struct pollfd input = {fd, POLLIN, 0};
    struct timespec timeout {
        timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L
    };
    // A signal held back since the checks above ends the wait at once.
    const int ready =
        ppoll(&input, 1, timeout_ms < 0 ? nullptr : &timeout, holding ? &waiting_mask : nullptr);
    if (ready <= 0) {
        return false;
    }
    if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The terminal is gone: nobody is left to watch.
        hung_up = 1;
        return false;
    }
    return (input.revents & POLLIN) != 0;
}

} // namespace varnok::top
