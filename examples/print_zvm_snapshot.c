/* SPDX-License-Identifier: MIT */
/* Prints the z/VM guest snapshot of the directory given as the first
 * argument, or of the hypervisor filesystem's mount point; "-" stands for a
 * value that could not be read. */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <hypervisor_snapshot.h>
#include <zvm_snapshot.h>

/* Takes one snapshot, prints a stamp line and a summary line, then one line per guest, and
   releases the record at the end. The label helpers put a space before each field and no newline
   after it, so their callers start and end the lines. 64-bit values are unreadable only when equal
   to VARNOK_UNREADABLE. */
static void print_value(const char *label, uint64_t value) {
    if (value == VARNOK_UNREADABLE)
        printf(" %s=-", label);
    else
        printf(" %s=%" PRIu64, label, value);
}

/* Counts are signed, so any negative number prints as a dash, while 0 prints as 0. */
static void print_count(const char *label, int32_t value) {
    if (value < 0)
        printf(" %s=-", label);
    else
        printf(" %s=%" PRId32, label, value);
}

static void print_guest(const zvm_guest_record *g) {
    printf("guest %s incomplete=%" PRId32, g->name, g->incomplete);
    print_count("vcpus", g->cpu_count);
    print_count("capped", g->capped);
    print_count("dedicated", g->dedicated);
    print_value("onlinetime_us", g->onlinetime_us);
    print_value("cputime_us", g->cputime_us);
    print_value("weight_min", g->weight_min);
    print_value("weight_max", g->weight_max);
    print_value("weight_cur", g->weight_cur);
    print_value("mem_min_kib", g->mem_min_kib);
    print_value("mem_max_kib", g->mem_max_kib);
    print_value("mem_used_kib", g->mem_used_kib);
    print_value("mem_share_kib", g->mem_share_kib);
    print_value("cpu_using", g->samples_cpu_using);
    print_value("cpu_delay", g->samples_cpu_delay);
    print_value("mem_delay", g->samples_mem_delay);
    print_value("idle", g->samples_idle);
    print_value("other", g->samples_other);
    print_value("total", g->samples_total);
    printf("\n");
}

int main(int argc, char **argv) {
    const char *root = argc > 1 ? argv[1] : get_hypervisor_rootpath();
    zvm_record *info = get_zvm_info(root);
    int32_t i;

    /* errno explains the failure, so nothing that could change it may come between the snapshot
       call and this report. */
    if (info == NULL) {
        fprintf(stderr, "no z/VM snapshot of %s: %s\n", root, strerror(errno));
        return 1;
    }
    printf("stamp %ld\n", info->stamp);
    /* The type begins a line that the CPU count continues and the guest count ends: for 4 CPUs and
       2 guests, " cpus=4 guests=2" follows the type. */
    printf("%s", info->type);
    print_count("cpus", info->cpu_count);
    printf(" guests=%" PRId32 "\n", info->guest_count);
    for (i = 0; i < info->guest_count; i++)
        print_guest(&info->guests[i]);
    release_zvm_info(info);
    return 0;
}
