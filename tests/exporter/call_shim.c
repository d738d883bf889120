/* SPDX-License-Identifier: MIT */
/*
 * call_shim.c - counts the library calls of a program, loaded with
 * LD_PRELOAD in front of libvarnok.
 *
 * get_hypervisor_info() is passed on to the library; the shim counts the
 * calls, the most that ran at the same time and the calls made in the same
 * second of the clock as the one before. At exit it writes
 * "calls=N at_once=N same_second=N" to the file $VARNOK_CALL_REPORT.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "hypervisor_snapshot.h"

typedef system_record *snapshot_call(const char *root);

static atomic_long calls;
static atomic_long active;
static atomic_long most_active;
static atomic_long same_second;
static atomic_long last_second = -1;

system_record *get_hypervisor_info(const char *root) {
    static snapshot_call *real;
    struct timespec now;
    long inside;
    long most;
    system_record *result;
    if (real == NULL) {
        *(void **)&real = dlsym(RTLD_NEXT, "get_hypervisor_info");
        if (real == NULL) {
            fputs("call shim: no get_hypervisor_info to pass calls on to\n", stderr);
            abort();
        }
    }
    inside = atomic_fetch_add(&active, 1) + 1;
    most = atomic_load(&most_active);
    while (inside > most && !atomic_compare_exchange_weak(&most_active, &most, inside)) {
    }
    clock_gettime(CLOCK_REALTIME, &now);
    if (atomic_exchange(&last_second, (long)now.tv_sec) == (long)now.tv_sec) {
        atomic_fetch_add(&same_second, 1);
    }
    result = real(root);
    atomic_fetch_add(&calls, 1);
    atomic_fetch_sub(&active, 1);
    return result;
}

__attribute__((destructor)) static void write_report(void) {
    const char *path = getenv("VARNOK_CALL_REPORT");
    FILE *report;
    if (path == NULL || (report = fopen(path, "w")) == NULL) {
        return;
    }
    fprintf(report, "calls=%ld at_once=%ld same_second=%ld\n", atomic_load(&calls),
            atomic_load(&most_active), atomic_load(&same_second));
    fclose(report);
}
