/* SPDX-License-Identifier: MIT */
/*
 * stop_shim.c - a stop signal at a chosen moment of a program, loaded with
 * LD_PRELOAD.
 *
 * $VARNOK_STOP_AT is "WHEN FUNCTION N SIGNAL": at the Nth call of FUNCTION,
 * "before" or "after" the call is passed on, the program sends itself
 * SIGNAL (a number) with kill(), as a user would, and appends the line
 * "raised SIGNAL WHEN FUNCTION N" to the file $VARNOK_STOP_LOG at once, so
 * that the line is there however the program ends. The functions that can
 * mark a moment are those wrapped below; every other call is passed on
 * untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static char stop_when[16];
static char stop_function[32];
static long stop_call;
static int stop_signal;
static atomic_int configured;

/* Whether the moment to stop at is known. It is not while a sanitizer's
 * runtime starts, before the environment can be read: the calls made
 * then are passed on uncounted. */
static int configure(void) {
    const char *text;
    int expected = 0;
    if (atomic_load(&configured) != 0) {
        return 1;
    }
    text = getenv("VARNOK_STOP_AT");
    if (text == NULL) {
        return 0;
    }
    if (sscanf(text, "%15s %31s %ld %d", stop_when, stop_function, &stop_call, &stop_signal) != 4) {
        fputs("stop shim: VARNOK_STOP_AT is not \"WHEN FUNCTION N SIGNAL\"\n", stderr);
        abort();
    }
    (void)atomic_compare_exchange_strong(&configured, &expected, 1);
    return 1;
}

/* Stops the program if this is the chosen call of function, at the
 * chosen side of it. */
static void moment(const char *function, const char *when, long call) {
    char line[96];
    const char *path = getenv("VARNOK_STOP_LOG");
    const int saved = errno;
    int log;
    if (call != stop_call || strcmp(function, stop_function) != 0 || strcmp(when, stop_when) != 0) {
        return;
    }
    if (path != NULL && (log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) >= 0) {
        const int length = snprintf(line, sizeof line, "raised %d %s %s %ld\n", stop_signal, when,
                                    function, stop_call);
        (void)write(log, line, (size_t)length);
        (void)close(log);
    }
    (void)kill(getpid(), stop_signal);
    /* The call's own errno, for the caller after it. */
    errno = saved;
}

static void *next(const char *function) {
    void *real = dlsym(RTLD_NEXT, function);
    if (real == NULL) {
        fprintf(stderr, "stop shim: no %s to pass calls on to\n", function);
        abort();
    }
    return real;
}

/* A wrapper: the moment before, the call, the moment after. */
#define WRAPPED(result_type, function, parameters, arguments)                                      \
    result_type function parameters {                                                              \
        static atomic_long calls;                                                                  \
        static result_type(*real) parameters;                                                      \
        long call;                                                                                 \
        result_type result;                                                                        \
        if (real == NULL) {                                                                        \
            *(void **)&real = next(#function);                                                     \
        }                                                                                          \
        call = configure() ? atomic_fetch_add(&calls, 1) + 1 : 0;                                  \
        moment(#function, "before", call);                                                         \
        result = real arguments;                                                                   \
        moment(#function, "after", call);                                                          \
        return result;                                                                             \
    }

WRAPPED(int, sigaction, (int number, const struct sigaction *action, struct sigaction *old),
        (number, action, old))
WRAPPED(int, pthread_sigmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))
WRAPPED(int, sigwait, (const sigset_t *set, int *number), (set, number))
WRAPPED(char *, mkdtemp, (char *pattern), (pattern))
WRAPPED(int, mkdir, (const char *path, mode_t mode), (path, mode))
WRAPPED(FILE *, fopen, (const char *path, const char *mode), (path, mode))
WRAPPED(int, listen, (int fd, int backlog), (fd, backlog))
WRAPPED(ssize_t, read, (int fd, void *buffer, size_t size), (fd, buffer, size))
