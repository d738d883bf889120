/* SPDX-License-Identifier: MIT */
/*
 * hash_check_shim.c - logs the password hash checks of a program, loaded
 * with LD_PRELOAD.
 *
 * crypt_rn() is passed on to the C library's crypt; for each call the shim
 * appends "check cost=NN" to the file $VARNOK_HASH_CHECK_LOG, NN being the
 * cost of the bcrypt setting that the call was given ("-" for another
 * kind), once the check has been made and before its caller sees the
 * result, so that a response that followed a check finds it logged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef char *crypt_rn_call(const char *phrase, const char *setting, void *data, int size);

static void log_check(const char *setting) {
    const char *path = getenv("VARNOK_HASH_CHECK_LOG");
    const int saved = errno;
    char line[32];
    int log;
    int length;
    if (path == NULL || (log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) < 0) {
        errno = saved;
        return;
    }
    if (setting != NULL && strlen(setting) > 6 && strncmp(setting, "$2", 2) == 0 &&
        setting[3] == '$' && setting[6] == '$') {
        length = snprintf(line, sizeof line, "check cost=%.2s\n", setting + 4);
    } else {
        length = snprintf(line, sizeof line, "check cost=-\n");
    }
    (void)write(log, line, (size_t)length);
    (void)close(log);
    errno = saved;
}

char *crypt_rn(const char *phrase, const char *setting, void *data, int size) {
    static crypt_rn_call *real;
    char *result;
    if (real == NULL) {
        *(void **)&real = dlsym(RTLD_NEXT, "crypt_rn");
        if (real == NULL) {
            fputs("hash check shim: no crypt_rn to pass calls on to\n", stderr);
            abort();
        }
    }
    result = real(phrase, setting, data, size);
    log_check(setting);
    return result;
}
