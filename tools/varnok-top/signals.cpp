// SPDX-License-Identifier: MIT
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <initializer_list>

namespace varnok::top {

namespace {

inline constexpr long NANOSECONDS = 1000000000L;

volatile std::sig_atomic_t stop_flag = 0;
volatile std::sig_atomic_t resize_flag = 0;
// The pipe that wakes the main loop: read end, write end.
int wake_pipe[2] = {-1, -1};
volatile CrashRestore crash_restore = nullptr;

void wake() {
    if (wake_pipe[1] >= 0) {
        const int saved = errno;
        const char byte = 0;
        (void)!write(wake_pipe[1], &byte, 1);
        errno = saved;
    }
}

extern "C" void on_stop(int) {
    stop_flag = 1;
    wake();
}

extern "C" void on_resize(int) {
    resize_flag = 1;
    wake();
}

extern "C" void on_crash(int signal_number) {
    const CrashRestore restore = crash_restore;
    if (restore != nullptr) {
        restore();
    }
    // The handler was installed with SA_RESETHAND: the default action now.
    (void)raise(signal_number);
}

void drain_pipe() {
    char buffer[64];
    while (read(wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

} // namespace

void install_signal_handlers() {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        (void)sigaction(signal_number, &action, nullptr);
    }
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_crash;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
        (void)sigaction(signal_number, &action, nullptr);
    }
    // A reader that goes away makes the next write fail instead.
    (void)signal(SIGPIPE, SIG_IGN);
}

void set_crash_restore(CrashRestore restore) {
    crash_restore = restore;
}

bool stop_requested() {
    return stop_flag != 0;
}

bool take_resize() {
    if (resize_flag == 0) {
        return false;
    }
    resize_flag = 0;
    return true;
}

bool wait_for_input(int fd, int timeout_ms) {
    struct pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    if (stop_flag != 0 || resize_flag != 0) {
        timeout_ms = 0;
    }
    const int ready = poll(fds, count, timeout_ms);
    if (ready <= 0) {
        return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        drain_pipe();
    }
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The terminal is gone: nobody is left to watch.
        stop_flag = 1;
        return false;
    }
    return count == 2 && (fds[1].revents & POLLIN) != 0;
}

bool pause_for(double seconds) {
    const double whole = std::floor(seconds);
    struct timespec remaining {
        static_cast<time_t>(whole), static_cast<long>((seconds - whole) * NANOSECONDS)
    };
    while (stop_flag == 0 && nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR) {
            break;
        }
    }
    return stop_flag == 0;
}

} // namespace varnok::top
