/* SPDX-License-Identifier: MIT */
/* Prints the hypervisor filesystem's mount point, or the snapshot of the
 * directory given as the first argument. */
#include <inttypes.h>
#include <stdio.h>

#include <hypervisor_snapshot.h>

/* Walks the system records depth first: a level prints its own line, then its CPUs, then the
   systems nested in it, one step deeper. The records are read in place, so main releases the
   snapshot only after the whole walk. */
static void print_counter(const char *label, uint64_t value) {
    if (value == VARNOK_UNREADABLE)
        printf(" %s=-", label);
    else
        printf(" %s=%" PRIu64, label, value);
}

static void print_level(const system_record *level, int depth) {
    int i;

    /* Padding an empty string to depth * 2 columns makes the indent: at depth 1 this line starts
       after 2 spaces and its CPU lines after 4. */
    printf("%*s%s level=%d cpus=%d systems=%d\n", depth * 2, "", level->name, (int)level->level,
           (int)level->cpu_count, (int)level->system_count);
    for (i = 0; i < level->cpu_count; i++) {
        const cpu_record *cpu = &level->cpus[i];

        printf("%*scpu %s type=%s", depth * 2 + 2, "", cpu->name, cpu->type);
        print_counter("mgmtime", cpu->mgmtime);
        print_counter("cputime", cpu->cputime);
        print_counter("onlinetime", cpu->onlinetime);
        printf("\n");
    }
    for (i = 0; i < level->system_count; i++)
        print_level(&level->systems[i], depth + 1);
}

int main(int argc, char **argv) {
    system_record *root;

    if (argc < 2) {
        printf("%s\n", get_hypervisor_rootpath());
        return 0;
    }
    root = get_hypervisor_info(argv[1]);
    /* Without a snapshot nothing goes to standard output, and the exit status is 1. */
    if (root == NULL) {
        fprintf(stderr, "no consistent snapshot of %s\n", argv[1]);
        return 1;
    }
    printf("stamp %ld\n", root->stamp);
    print_level(root, 0);
    release_hypervisor_info(root);
    return 0;
}
