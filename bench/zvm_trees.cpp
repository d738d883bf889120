// SPDX-License-Identifier: MIT
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zvm_bench.h"

namespace zvm_bench {

namespace {

// Builds a made-up hypervisor directory tree under a given parent and returns its path, leaving
// the tree on disk. generate_tree makes each directory before the files in it. Results of mkdir
// are ignored because a missing directory shows up at the first file written below it, where
// write_text aborts.
const char *const DIRECTORIES[] = {"cpus", "mem", "samples"};
// The order matters: generate_tree picks the kind of value by position, with flags at 2 and 3 and
// the vCPU count at 4.
const char *const FILES[] = {
    "onlinetime_us",     "cpus/cputime_us",   "cpus/capped",       "cpus/dedicated",
    "cpus/count",        "cpus/weight_min",   "cpus/weight_max",   "cpus/weight_cur",
    "mem/min_KiB",       "mem/max_KiB",       "mem/used_KiB",      "mem/share_KiB",
    "samples/cpu_using", "samples/cpu_delay", "samples/mem_delay", "samples/idle",
    "samples/other",     "samples/total",
};

void write_text(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        abort();
    }
    (void)fputs(text.c_str(), file);
    (void)fclose(file);
}

} // namespace

std::string generate_tree(const std::string &parent, int guests) {
    std::string root = parent + "/varnok-zvm-bench-XXXXXX";
    // mkdtemp replaces the six X's inside root itself, so every path below must be built after
    // this call.
    if (mkdtemp(root.data()) == nullptr) {
        abort();
    }
    write_text(root + "/update", std::to_string(STAMP) + "\n");
    (void)mkdir((root + "/hyp").c_str(), 0755);
    write_text(root + "/hyp/type", "z/VM Hypervisor\n");
    (void)mkdir((root + "/cpus").c_str(), 0755);
    write_text(root + "/cpus/count", "64\n");
    (void)mkdir((root + "/systems").c_str(), 0755);
    for (int g = 0; g < guests; ++g) {
        char name[16];
        (void)snprintf(name, sizeof name, "LNX%05d", g);
        const std::string guest = root + "/systems/" + name;
        (void)mkdir(guest.c_str(), 0755);
        for (const char *directory : DIRECTORIES) {
            (void)mkdir((guest + "/" + directory).c_str(), 0755);
        }
        // Values of the sizes a running hypervisor shows: times of days in
        // microseconds, flags, a vCPU count, and the rest as long as times.
        for (size_t f = 0; f < sizeof FILES / sizeof FILES[0]; ++f) {
            // For guest 1, capped is (1 + 2) % 2 = 1, dedicated is 0, count is 3 and cputime_us is
            // 86400000000 + 7919 + 104729 = 86400112648.
            const unsigned long long value = f == 2 || f == 3 ? (g + f) % 2
                                             : f == 4
                                                 ? 2 + g % 4
                                                 : 86400000000ULL + 7919ULL * g + 104729ULL * f;
            write_text(guest + "/" + FILES[f], std::to_string(value) + "\n");
        }
    }
    return root;
}

} // namespace zvm_bench
