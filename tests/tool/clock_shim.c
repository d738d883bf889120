/* SPDX-License-Identifier: MIT */
/*
 * clock_shim.c - a test clock for the tools, loaded with LD_PRELOAD.
 *
 * time() and clock_gettime(CLOCK_REALTIME) return a fake clock that starts
 * at $VARNOK_FAKE_CLOCK and stands still. nanosleep() and relative
 * clock_nanosleep() do not sleep: they move the fake clock on by the
 * requested time and then run the shell command $VARNOK_FAKE_SLEEP_HOOK, if
 * set, with the new clock's seconds in $VARNOK_FAKE_NOW (and its nanoseconds
 * within that second in $VARNOK_FAKE_FRACTION), so that a test can
 * change its fixture between two snapshots. A failing hook aborts the
 * program.
 *
 * With $VARNOK_FAKE_FILE_TIMES set to 1, file times follow the fake clock:
 * stat(), lstat() and fstat() report them shifted by the difference between
 * the fake and the real clock as it was when the fake clock last moved, and
 * never later than the fake clock, so a file written now reads as written at
 * the fake time, as the kernel would stamp it on that clock.
 *
 * While the fake clock's second is at most $VARNOK_FAKE_BUSY_UNTIL, a write
 * to a file named "update" fails with EBUSY, as the hypervisor filesystem
 * refuses a refresh in a second in which another program refreshed it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define NANOSECONDS 1000000000LL
#define TRACKED_FDS 4096

static long long fake_now;
static long long real_to_fake; /* added to a real time to give a fake one */
static int fake_ready;
static int fake_file_times;
static unsigned char update_fds[TRACKED_FDS];

static long long real_clock(void) {
    struct timespec now;
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * NANOSECONDS + now.tv_nsec;
}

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
    real_to_fake = fake_now - real_clock();
    fake_file_times = getenv("VARNOK_FAKE_FILE_TIMES") != NULL &&
                      strcmp(getenv("VARNOK_FAKE_FILE_TIMES"), "1") == 0;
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

int clock_gettime(clockid_t clock, struct timespec *now) {
    if (clock != CLOCK_REALTIME) {
        return (int)syscall(SYS_clock_gettime, clock, now);
    }
    fake_setup();
    now->tv_sec = (time_t)(fake_now / NANOSECONDS);
    now->tv_nsec = (long)(fake_now % NANOSECONDS);
    return 0;
}

static int fake_sleep(const struct timespec *request, struct timespec *remaining) {
    const char *hook;
    fake_setup();
    if (request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= NANOSECONDS) {
        return EINVAL;
    }
    fake_now += (long long)request->tv_sec * NANOSECONDS + request->tv_nsec;
    real_to_fake = fake_now - real_clock();
    if (remaining != NULL) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    hook = getenv("VARNOK_FAKE_SLEEP_HOOK");
    if (hook != NULL) {
        char now[32];
        char fraction[32];
        char *preload = getenv("LD_PRELOAD");
        snprintf(now, sizeof now, "%lld", fake_now / NANOSECONDS);
        snprintf(fraction, sizeof fraction, "%lld", fake_now % NANOSECONDS);
        setenv("VARNOK_FAKE_NOW", now, 1);
        setenv("VARNOK_FAKE_FRACTION", fraction, 1);
        /* The hook is the test's own command, run without the preloads: in
         * a cross build they are the target's and the hook's shell the
         * host's. They are back for programs the tool starts later. */
        preload = preload != NULL ? strdup(preload) : NULL;
        unsetenv("LD_PRELOAD");
        if (system(hook) != 0) {
            fprintf(stderr, "clock shim: the sleep hook failed at %s\n", now);
            abort();
        }
        if (preload != NULL) {
            setenv("LD_PRELOAD", preload, 1);
            free(preload);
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

/* File times. */

static void shift(struct timespec *when) {
    long long value = (long long)when->tv_sec * NANOSECONDS + when->tv_nsec + real_to_fake;
    /* The fake clock stands still between its steps: what happened since
     * the last one happened now, however long the program took. */
    if (value > fake_now) {
        value = fake_now;
    }
    when->tv_sec = (time_t)(value / NANOSECONDS);
    when->tv_nsec = (long)(value % NANOSECONDS);
    if (when->tv_nsec < 0) {
        when->tv_nsec += NANOSECONDS;
        --when->tv_sec;
    }
}

static int shifted(int result, struct stat *status) {
    fake_setup();
    if (result == 0 && fake_file_times) {
        shift(&status->st_atim);
        shift(&status->st_mtim);
        shift(&status->st_ctim);
    }
    return result;
}

int stat(const char *path, struct stat *status) {
    return shifted((int)syscall(SYS_newfstatat, AT_FDCWD, path, status, 0), status);
}

int lstat(const char *path, struct stat *status) {
    return shifted((int)syscall(SYS_newfstatat, AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW),
                   status);
}

int fstat(int fd, struct stat *status) {
    return shifted((int)syscall(SYS_fstat, fd, status), status);
}

/* Refusals of refreshes. */

static int is_update_file(const char *path) {
    const char *slash = strrchr(path, '/');
    return strcmp(slash != NULL ? slash + 1 : path, "update") == 0;
}

static int opened(int fd, const char *path, int flags) {
    if (fd >= 0 && fd < TRACKED_FDS) {
        update_fds[fd] = (flags & O_ACCMODE) != O_RDONLY && is_update_file(path);
    }
    return fd;
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    return opened((int)syscall(SYS_openat, AT_FDCWD, path, flags, mode), path, flags);
}

/* The same call: file offsets are 64 bits wide on every target. */
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

ssize_t write(int fd, const void *data, size_t size) {
    if (fd >= 0 && fd < TRACKED_FDS && update_fds[fd]) {
        const char *until = getenv("VARNOK_FAKE_BUSY_UNTIL");
        fake_setup();
        if (until != NULL && fake_now / NANOSECONDS <= strtoll(until, NULL, 10)) {
            errno = EBUSY;
            return -1;
        }
    }
    return (ssize_t)syscall(SYS_write, fd, data, size);
}
