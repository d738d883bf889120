// SPDX-License-Identifier: MIT
/*
 * hypervisor_snapshot.h - consistent snapshots of the s390 hypervisor
 * filesystem's CPU time data.
 *
 * Ownership: get_hypervisor_info() returns a tree of records that belongs to
 * the caller until the caller passes its root to release_hypervisor_info(),
 * exactly once. The library keeps no reference to a tree it has handed out;
 * never free parts of a tree by hand. release_hypervisor_info(NULL) does
 * nothing.
 *
 * Errors: get_hypervisor_info() returns NULL when no consistent snapshot can
 * be taken; nothing else reports why. The library prints nothing. A value
 * that cannot be read takes its default ("n/a", UINT64_MAX): a missing file,
 * a symbolic link (nothing below the root is followed where it is a link),
 * or a number not ended within its first 4096 bytes. A file, directory or
 * the mount table that cannot be opened for want of descriptors or memory,
 * or whose open is interrupted, fails the snapshot (NULL) instead.
 *
 * Threads: get_hypervisor_rootpath() and get_hypervisor_info() share
 * process-wide state without locks, so calls of them must not overlap in one
 * process; serialize them. Releasing two different trees at the same time is
 * safe. The text that get_hypervisor_rootpath() returns is rewritten by every
 * later call of either operation; copy it to keep it.
 *
 * Stack: get_hypervisor_info() needs at most 64 KiB of stack and at most five
 * file descriptors at a time (the mount table, held for the call, among
 * them), however deep the tree; it may run in a thread with a small stack.
 */
#ifndef VARNOK_HYPERVISOR_SNAPSHOT_H
#define VARNOK_HYPERVISOR_SNAPSHOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A counter of a cpu_record that could not be read. */
#define VARNOK_UNREADABLE UINT64_MAX

/* What get_hypervisor_rootpath() looks up: the first entry of this type in
 * this mount table, else the default directory. */
#define VARNOK_MOUNT_TABLE "/etc/mtab"
#define VARNOK_FILESYSTEM_TYPE "s390_hypfs"
#define VARNOK_DEFAULT_ROOT "/sys/hypervisor"

/* How many seconds the update stamp of a refresh may lie from the clock:
 * a refresh whose stamp lies further off is taken not to have happened. */
#define VARNOK_STAMP_TOLERANCE 1

/* Level values of system_record.level and cpu_record.level. */
enum {
    LEVEL_HYPERVISOR = 1, /* the level directory is the mount point */
    LEVEL_SYSTEM = 2      /* any other level */
};

typedef struct cpu_record cpu_record;
typedef struct system_record system_record;

/* One CPU listed in a level's "cpus" directory. */
struct cpu_record {
    int32_t level;       /* the level of the record that lists this CPU */
    char name[261];      /* directory name below "cpus" */
    char type[261];      /* first line of "type", or "n/a" */
    uint64_t mgmtime;    /* VARNOK_UNREADABLE when unreadable */
    uint64_t cputime;    /* VARNOK_UNREADABLE when unreadable */
    uint64_t onlinetime; /* VARNOK_UNREADABLE when unreadable */
};

/* One level of the tree: the hypervisor (root) or a system below it. */
struct system_record {
    int32_t level;          /* LEVEL_HYPERVISOR or LEVEL_SYSTEM */
    char name[261];         /* root: hypervisor type or "unknown";
                               nested: directory name below "systems" */
    long stamp;             /* root: update stamp, seconds since the epoch;
                               nested: 0 */
    int32_t system_count;   /* entries in systems; -1: not readable */
    int32_t cpu_count;      /* entries in cpus; -1: not readable */
    system_record *systems; /* NULL when system_count <= 0 */
    cpu_record *cpus;       /* NULL when cpu_count <= 0 */
};

/* The directory where the hypervisor filesystem is mounted, from the first
 * "s390_hypfs" entry of /etc/mtab, else "/sys/hypervisor". Never NULL. */
const char *get_hypervisor_rootpath(void);

/* Refreshes the filesystem below root and reads it, under that one refresh,
 * into a new tree. Returns NULL when that is not possible. */
system_record *get_hypervisor_info(const char *root);

/* Frees a tree returned by get_hypervisor_info(). NULL is ignored. */
void release_hypervisor_info(system_record *root);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_HYPERVISOR_SNAPSHOT_H */
