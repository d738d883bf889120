/* SPDX-License-Identifier: MIT */
/*
 * kill_shim.c - a crash at a chosen write to a file, loaded with LD_PRELOAD.
 *
 * $VARNOK_KILL_FILE names the file (its absolute path). Each write() to a
 * descriptor open on it is counted. With $VARNOK_KILL_AT "N BYTES", the Nth
 * one writes only its first BYTES bytes (all of them where BYTES is larger)
 * and the program then sends itself SIGKILL, as a crash or a power loss
 * would end it there. With $VARNOK_KILL_LOG, the size of every counted
 * write is appended to that file, one line each. Every other call is
 * passed on untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*write_function)(int, const void *, size_t);

static write_function real_write(void) {
    static write_function real;
    if (real == NULL) {
        *(void **)&real = dlsym(RTLD_NEXT, "write");
    }
    return real;
}

/* Whether fd is open on the file to count the writes of. */
static int counted(int fd) {
    const char *file = getenv("VARNOK_KILL_FILE");
    char link[64];
    char target[4096];
    ssize_t length;
    if (file == NULL) {
        return 0;
    }
    (void)snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
        return 0;
    }
    target[length] = '\0';
    return strcmp(target, file) == 0;
}

static void log_size(size_t size) {
    const char *path = getenv("VARNOK_KILL_LOG");
    char line[32];
    int log;
    int length;
    if (path == NULL || (log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) < 0) {
        return;
    }
    length = snprintf(line, sizeof line, "%zu\n", size);
    (void)real_write()(log, line, (size_t)length);
    (void)close(log);
}

ssize_t write(int fd, const void *bytes, size_t size) {
    static long writes;
    const char *at = getenv("VARNOK_KILL_AT");
    long kill_at = 0;
    size_t kept = 0;
    const int saved = errno;
    if (!counted(fd)) {
        errno = saved;
        return real_write()(fd, bytes, size);
    }
    ++writes;
    log_size(size);
    if (at != NULL && sscanf(at, "%ld %zu", &kill_at, &kept) == 2 && kill_at == writes) {
        if (kept > size) {
            kept = size;
        }
        if (kept > 0) {
            (void)real_write()(fd, bytes, kept);
        }
        (void)kill(getpid(), SIGKILL);
    }
    errno = saved;
    return real_write()(fd, bytes, size);
}
