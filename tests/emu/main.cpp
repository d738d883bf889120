// SPDX-License-Identifier: MIT
// The emulator tests serve their own mounts: a thread of this process that
// waits for an answer of a serving thread cannot be ended by any signal, so
// a crash or a hang would leave the process stuck for good. Fatal signals,
// a sanitizer's report and a watchdog therefore end the connections first.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "hypfs_emu.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define EMU_SANITIZED 1
#endif

namespace {

void on_fatal_signal(int signal_number) {
    hypfs_emu::abort_connections();
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

#ifdef EMU_SANITIZED
void on_sanitizer_death() {
    hypfs_emu::abort_connections();
}
#endif

// Well past the longest test: the load test's seconds and a margin.
long watchdog_seconds() {
    const char *load = getenv("VARNOK_EMU_LOAD_SECONDS");
    return 90 + (load != nullptr ? strtol(load, nullptr, 10) : 10);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        (void)sigaction(signal_number, &action, nullptr);
    }
#ifdef EMU_SANITIZED
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    const long limit = watchdog_seconds();
    std::thread([limit] {
        std::this_thread::sleep_for(std::chrono::seconds(limit));
        fprintf(stderr, "varnok_emu_test: still running after %ld s: ending its mounts\n", limit);
        hypfs_emu::abort_connections();
        _exit(124);
    }).detach();
    return RUN_ALL_TESTS();
}
