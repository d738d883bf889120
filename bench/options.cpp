// SPDX-License-Identifier: MIT
// The benchmark binary's own options, and the tree shapes they select.
//   --varnok_dir=DIR      where the trees go (default: /dev/shm or another tmpfs)
//   --varnok_syscalls=0   skip counting the system calls
//   --varnok_keep=1       leave the trees in place, for profiling
//   --varnok_rounds=N     rounds of the paired measurement (default 7)
//   --varnok_big=1        add the 4000x64 tree (about 1.3 million files)
//   --varnok_wide=1       add trees of 1,000 and 100,000 systems without CPUs
//   --varnok_mounts=N,... mount table lengths measured (default 30,300,1000,3000;
//                         needs a private mount namespace: root; "" for none)
// and, for the counted child runs only,
//   --varnok_child=READER --varnok_root=ROOT --varnok_times=N
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "bench.h"

namespace bench {

namespace {

// The value of argument if it is --name=VALUE.
bool value_of(const std::string &argument, const char *name, std::string &value) {
    const std::string prefix = std::string("--") + name + "=";
    if (argument.rfind(prefix, 0) != 0) {
        return false;
    }
    value = argument.substr(prefix.size());
    return true;
}

} // namespace

Options &options() {
    static Options instance;
    return instance;
}

void take_options(int &argc, char **argv) {
    Options &set = options();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string value;
        if (value_of(argument, "varnok_dir", value)) {
            set.dir = value;
        } else if (value_of(argument, "varnok_syscalls", value)) {
            set.syscalls = value != "0";
        } else if (value_of(argument, "varnok_rounds", value)) {
            set.rounds = std::max(1L, strtol(value.c_str(), nullptr, 10));
        } else if (value_of(argument, "varnok_keep", value)) {
            set.keep = value != "0";
        } else if (value_of(argument, "varnok_big", value)) {
            set.big = value != "0";
        } else if (value_of(argument, "varnok_wide", value)) {
            set.wide = value != "0";
        } else if (value_of(argument, "varnok_mounts", value)) {
            set.mount_tables.clear();
            for (char *end = value.data(); *end != '\0';) {
                const long entries = strtol(end, &end, 10);
                if (entries > 0) {
                    set.mount_tables.push_back(entries);
                }
                end += *end == ',' ? 1 : 0;
                if (*end != '\0' && (*end < '0' || *end > '9')) {
                    break;
                }
            }
        } else if (value_of(argument, "varnok_child", value)) {
            set.child = value;
        } else if (value_of(argument, "varnok_root", value)) {
            set.child_root = value;
        } else if (value_of(argument, "varnok_times", value)) {
            set.child_times = strtol(value.c_str(), nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

std::vector<Shape> shapes() {
    std::vector<Shape> all = {{1, 4}, {16, 16}, {100, 32}, {1000, 64}};
    if (options().big) {
        all.push_back({4000, 64});
    }
    return all;
}

std::vector<Shape> wide_shapes() {
    if (!options().wide) {
        return {};
    }
    return {{1000, 0}, {100000, 0}};
}

} // namespace bench
