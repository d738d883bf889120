// SPDX-License-Identifier: MIT
// The emulator tests serve their own mounts: a thread of this process that
// waits for an answer of a serving thread cannot be ended by any signal, so
// a crash or a hang would leave the process stuck for good. Fatal signals,
// a sanitizer's report and a watchdog (on each test) therefore end the
// connections first.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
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

// When the test under way started, in seconds of the steady clock: the
// watchdog's limit holds for each test, not for a whole run of them.
std::atomic<int64_t> test_started{0};

int64_t steady_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class TestStart : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { test_started = steady_seconds(); }
};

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
    test_started = steady_seconds();
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestStart);
    std::thread([limit] {
        while (steady_seconds() - test_started.load() < limit) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        fprintf(stderr, "varnok_emu_test: a test still running after %ld s: ending its mounts\n",
                limit);
        hypfs_emu::abort_connections();
        _exit(124);
    }).detach();
    return RUN_ALL_TESTS();
}
