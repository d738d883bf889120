/* SPDX-License-Identifier: MIT */
/*
 * layout_dump.c - the offset and size of every field of the public records,
 * and each record's size, as the compiler lays them out from the headers:
 * "record field offset size" lines, and "record - 0 size" for the whole.
 */
#include <stddef.h>
#include <stdio.h>

#include <hypervisor_snapshot.h>
#include <zvm_snapshot.h>

/* The # operator turns the arguments into text, so the printed names are exactly those used in the
   code. The null pointer is never followed, because sizeof only takes the type of its operand; an
   array field therefore counts in full, a pointer field only as the pointer. A bit-field cannot be
   listed, as neither offsetof nor sizeof accepts one. */
#define FIELD(record, field)                                                                       \
    printf("%s %s %zu %zu\n", #record, #field, offsetof(record, field),                            \
           sizeof(((record *)0)->field))
/* The size includes any padding at the end, so it can exceed the last field's offset plus its
   size. The dash keeps the line at four columns. */
#define RECORD(record) printf("%s - 0 %zu\n", #record, sizeof(record))

/* The fields are listed by hand: one renamed or removed in the headers stops the build here, but
   an added one goes unprinted until it gets its own line. */
int main(void) {
    RECORD(cpu_record);
    FIELD(cpu_record, level);
    FIELD(cpu_record, name);
    FIELD(cpu_record, type);
    FIELD(cpu_record, mgmtime);
    FIELD(cpu_record, cputime);
    FIELD(cpu_record, onlinetime);
    RECORD(system_record);
    FIELD(system_record, level);
    FIELD(system_record, name);
    FIELD(system_record, stamp);
    FIELD(system_record, system_count);
    FIELD(system_record, cpu_count);
    FIELD(system_record, systems);
    FIELD(system_record, cpus);
    RECORD(zvm_guest_record);
    FIELD(zvm_guest_record, name);
    FIELD(zvm_guest_record, incomplete);
    FIELD(zvm_guest_record, cpu_count);
    FIELD(zvm_guest_record, capped);
    FIELD(zvm_guest_record, dedicated);
    FIELD(zvm_guest_record, onlinetime_us);
    FIELD(zvm_guest_record, cputime_us);
    FIELD(zvm_guest_record, weight_min);
    FIELD(zvm_guest_record, weight_max);
    FIELD(zvm_guest_record, weight_cur);
    FIELD(zvm_guest_record, mem_min_kib);
    FIELD(zvm_guest_record, mem_max_kib);
    FIELD(zvm_guest_record, mem_used_kib);
    FIELD(zvm_guest_record, mem_share_kib);
    FIELD(zvm_guest_record, samples_cpu_using);
    FIELD(zvm_guest_record, samples_cpu_delay);
    FIELD(zvm_guest_record, samples_mem_delay);
    FIELD(zvm_guest_record, samples_idle);
    FIELD(zvm_guest_record, samples_other);
    FIELD(zvm_guest_record, samples_total);
    RECORD(zvm_record);
    FIELD(zvm_record, type);
    FIELD(zvm_record, stamp);
    FIELD(zvm_record, cpu_count);
    FIELD(zvm_record, guest_count);
    FIELD(zvm_record, guests);
    return 0;
}
