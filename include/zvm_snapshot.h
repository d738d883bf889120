// SPDX-License-Identifier: MIT
/*
 * zvm_snapshot.h - consistent snapshots of the guest data that the s390
 * hypervisor filesystem publishes under a z/VM hypervisor.
 *
 * Link with -lvarnok-zvm (pkg-config varnok-zvm, which adds -lvarnok for
 * get_hypervisor_rootpath()). The object stands beside libvarnok.so.0 and
 * needs the C library alone.
 *
 * Ownership: get_zvm_info() returns a record that belongs to the caller until
 * the caller passes it to release_zvm_info(), exactly once. release_zvm_info
 * (NULL) does nothing.
 *
 * Errors: get_zvm_info() returns NULL when no consistent snapshot of a z/VM
 * tree can be taken, with errno set: see libvarnok-zvm(3). The object prints
 * nothing.
 *
 * Threads: calls of get_zvm_info() must not overlap in one process, nor
 * overlap calls of the operations of libvarnok.so.0 (both refresh the same
 * filesystem, which allows one refresh a second). Releasing two different
 * records at the same time is safe.
 *
 * Resources: a call reads no mount table, holds at most five descriptors at
 * a time and needs at most 64 KiB of stack, however many guests the tree has.
 *
 * Values: a value file that is missing, unreadable or malformed leaves its
 * field at all ones (VARNOK_UNREADABLE), or -1 for the int32_t fields; never 0. A
 * guest with any such field has incomplete set to 1; it is still listed.
 */
#ifndef VARNOK_ZVM_SNAPSHOT_H
#define VARNOK_ZVM_SNAPSHOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A value field that could not be read (the int32_t fields take -1). The
 * same as libvarnok's, in hypervisor_snapshot.h. */
#define VARNOK_UNREADABLE UINT64_MAX

/* The first line of hyp/type in a tree of the z/VM layout. */
#define ZVM_HYPERVISOR_TYPE "z/VM Hypervisor"

typedef struct zvm_guest_record zvm_guest_record;
typedef struct zvm_record zvm_record;

/* One guest: a directory below "systems". Times in microseconds, memory in
 * KiB, samples as counts since the guest logged on, as the files hold them. */
struct zvm_guest_record {
    char name[261];             /* directory name below "systems" */
    int32_t incomplete;         /* 1 when a field below is marked unreadable */
    int32_t cpu_count;          /* cpus/count: virtual CPUs; -1 unreadable */
    int32_t capped;             /* cpus/capped: 0 or 1; -1 unreadable */
    int32_t dedicated;          /* cpus/dedicated: 0 or 1; -1 unreadable */
    uint64_t onlinetime_us;     /* onlinetime_us: time since log-on */
    uint64_t cputime_us;        /* cpus/cputime_us: over all virtual CPUs */
    uint64_t weight_min;        /* cpus/weight_min: relative share, no unit */
    uint64_t weight_max;        /* cpus/weight_max */
    uint64_t weight_cur;        /* cpus/weight_cur */
    uint64_t mem_min_kib;       /* mem/min_KiB */
    uint64_t mem_max_kib;       /* mem/max_KiB */
    uint64_t mem_used_kib;      /* mem/used_KiB */
    uint64_t mem_share_kib;     /* mem/share_KiB */
    uint64_t samples_cpu_using; /* samples/cpu_using */
    uint64_t samples_cpu_delay; /* samples/cpu_delay */
    uint64_t samples_mem_delay; /* samples/mem_delay */
    uint64_t samples_idle;      /* samples/idle */
    uint64_t samples_other;     /* samples/other */
    uint64_t samples_total;     /* samples/total: the five above are parts */
};

/* The hypervisor and its guests, under one refresh. */
struct zvm_record {
    char type[261];           /* first line of hyp/type: "z/VM Hypervisor" */
    long stamp;               /* update stamp, seconds since the epoch */
    int32_t cpu_count;        /* cpus/count at the root; -1 unreadable */
    int32_t guest_count;      /* entries in guests */
    zvm_guest_record *guests; /* NULL when guest_count is 0 */
};

/* Refreshes the filesystem below root and reads its z/VM guests, under that
 * one refresh, into a new record. Returns NULL (errno set) when that is not
 * possible, and for a tree of another hypervisor's layout. */
zvm_record *get_zvm_info(const char *root);

/* Frees a record returned by get_zvm_info(). NULL is ignored. */
void release_zvm_info(zvm_record *info);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_ZVM_SNAPSHOT_H */
