/* SPDX-License-Identifier: MIT */
/*
 * steady_clock_shim.c - a monotonic clock that the test moves, loaded with
 * LD_PRELOAD.
 *
 * clock_gettime(CLOCK_MONOTONIC) stands still at the real clock's reading
 * of the first call, plus an offset that the test sets: the first 8 bytes
 * of the file $VARNOK_STEADY_CLOCK, a signed count of nanoseconds in the
 * machine's byte order, shared with the program through mmap(). A timed
 * wait on that clock (pthread_cond_clockwait, as a condition variable's
 * wait_until on the steady clock makes it) ends at once where the fake
 * clock has passed its deadline, and otherwise after at most 10 ms of real
 * time, a wakeup that its caller must take as spurious; each such wait
 * adds one to the count in the file's next 8 bytes, so that the test knows
 * that the program has looked at its clock again after a move: a waiter
 * that began two waits since then read the clock between them.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define NANOSECONDS 1000000000LL
#define SLICE (10 * 1000000LL)

typedef int clockwait_call(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *);

static atomic_int ready;
static _Atomic(int64_t) *shared; /* [0] the offset, [1] the waits begun */
static int64_t start;
static pthread_mutex_t setting_up = PTHREAD_MUTEX_INITIALIZER;

static int64_t real_clock(void) {
    struct timespec now;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * NANOSECONDS + now.tv_nsec;
}

/* Maps the file once it can be named: not while a sanitizer's runtime
 * starts, before the environment can be read, when the real clock is
 * given. */
static int set_up(void) {
    const char *path;
    void *mapped;
    int fd;
    if (atomic_load(&ready) != 0) {
        return 1;
    }
    if ((path = getenv("VARNOK_STEADY_CLOCK")) == NULL) {
        return 0;
    }
    pthread_mutex_lock(&setting_up);
    if (atomic_load(&ready) == 0) {
        if ((fd = open(path, O_RDWR | O_CLOEXEC)) < 0) {
            fputs("steady clock shim: cannot open $VARNOK_STEADY_CLOCK\n", stderr);
            abort();
        }
        mapped = mmap(NULL, 2 * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (mapped == MAP_FAILED) {
            fputs("steady clock shim: cannot map $VARNOK_STEADY_CLOCK\n", stderr);
            abort();
        }
        shared = mapped;
        start = real_clock();
        atomic_store(&ready, 1);
    }
    pthread_mutex_unlock(&setting_up);
    return 1;
}

static int64_t fake_clock(void) {
    return set_up() ? start + atomic_load(&shared[0]) : real_clock();
}

int clock_gettime(clockid_t clock, struct timespec *now) {
    int64_t fake;
    if (clock != CLOCK_MONOTONIC) {
        return (int)syscall(SYS_clock_gettime, clock, now);
    }
    fake = fake_clock();
    now->tv_sec = (time_t)(fake / NANOSECONDS);
    now->tv_nsec = (long)(fake % NANOSECONDS);
    return 0;
}

int pthread_cond_clockwait(pthread_cond_t *condition, pthread_mutex_t *mutex, clockid_t clock,
                           const struct timespec *deadline) {
    static clockwait_call *real;
    struct timespec slice;
    int64_t until;
    if (real == NULL) {
        *(void **)&real = dlsym(RTLD_NEXT, "pthread_cond_clockwait");
        if (real == NULL) {
            fputs("steady clock shim: no pthread_cond_clockwait to pass calls on to\n", stderr);
            abort();
        }
    }
    if (clock != CLOCK_MONOTONIC || !set_up()) {
        return real(condition, mutex, clock, deadline);
    }
    (void)atomic_fetch_add(&shared[1], 1);
    if (fake_clock() >= (int64_t)deadline->tv_sec * NANOSECONDS + deadline->tv_nsec) {
        return ETIMEDOUT;
    }
    until = real_clock() + SLICE;
    slice.tv_sec = (time_t)(until / NANOSECONDS);
    slice.tv_nsec = (long)(until % NANOSECONDS);
    return real(condition, mutex, CLOCK_MONOTONIC, &slice);
}
