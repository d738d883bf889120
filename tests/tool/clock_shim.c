/* SPDX-License-Identifier: MIT */
/*
 * clock_shim.c - a test clock for varnok-snapshot, loaded with LD_PRELOAD.
 *
 * time() returns the seconds of a fake clock that starts at
 * $VARNOK_FAKE_CLOCK. nanosleep() and relative clock_nanosleep() do not
 * sleep: they move the fake clock on by the requested time and then run the
 * shell command $VARNOK_FAKE_SLEEP_HOOK, if set, with the new clock's seconds
 * in $VARNOK_FAKE_NOW, so that a test can change its fixture between two
 * snapshots. A failing hook aborts the program.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define NANOSECONDS 1000000000LL

static long long fake_now;
static int fake_ready;

static void fake_setup(void) {
    const char *start;
    if (fake_ready) {
        return;
    }
    start = getenv("VARNOK_FAKE_CLOCK");
    if (start == NULL) {
        fputs("clock shim: VARNOK_FAKE_CLOCK is not set\n", stderr);
        abort();
    }
    fake_now = strtoll(start, NULL, 10) * NANOSECONDS;
    fake_ready = 1;
}

time_t time(time_t *result) {
    time_t now;
    fake_setup();
    now = (time_t)(fake_now / NANOSECONDS);
    if (result != NULL) {
        *result = now;
    }
    return now;
}

static int fake_sleep(const struct timespec *request, struct timespec *remaining) {
    const char *hook;
    fake_setup();
    if (request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= NANOSECONDS) {
        return EINVAL;
    }
    fake_now += (long long)request->tv_sec * NANOSECONDS + request->tv_nsec;
    if (remaining != NULL) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    hook = getenv("VARNOK_FAKE_SLEEP_HOOK");
    if (hook != NULL) {
        char now[32];
        snprintf(now, sizeof now, "%lld", fake_now / NANOSECONDS);
        setenv("VARNOK_FAKE_NOW", now, 1);
        /* The hook is the test's own command, run without the preloads: in
         * a cross build they are the target's and the hook's shell the
         * host's. */
        unsetenv("LD_PRELOAD");
        if (system(hook) != 0) {
            fprintf(stderr, "clock shim: the sleep hook failed at %s\n", now);
            abort();
        }
    }
    return 0;
}

int nanosleep(const struct timespec *request, struct timespec *remaining) {
    const int error = fake_sleep(request, remaining);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                    struct timespec *remaining) {
    (void)clock;
    if (flags != 0) {
        fputs("clock shim: absolute sleeps are not faked\n", stderr);
        abort();
    }
    return fake_sleep(request, remaining);
}
