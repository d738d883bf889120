// SPDX-License-Identifier: MIT
// Mount tables of a chosen length for the benchmark: in a private mount
// namespace of its own, the process mounts small tmpfs instances until the
// kernel's table for it has as many entries. The host's mounts stay as they
// are; the namespace ends with the process.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench.h"

namespace bench {

namespace {

long mounts_made = 0;
std::string mounts_base;

} // namespace

bool enter_private_mount_namespace() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
}

int hold_mount_namespace() {
    return open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
}

bool enter_mount_namespace(int held) {
    return held >= 0 && setns(held, CLONE_NEWNS) == 0;
}

long mount_table_entries() {
    std::ifstream table("/proc/self/mounts");
    long lines = 0;
    for (std::string line; std::getline(table, line);) {
        ++lines;
    }
    return lines;
}

bool grow_mount_table(long entries, const std::string &base) {
    if (mounts_base.empty()) {
        mounts_base = base + "/mounts";
        (void)mkdir(mounts_base.c_str(), 0755);
    }
    for (long have = mount_table_entries(); have < entries; ++have) {
        const std::string point = mounts_base + "/" + std::to_string(mounts_made);
        if (mkdir(point.c_str(), 0755) != 0 ||
            mount("bench", point.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID, "size=4k") != 0) {
            perror(point.c_str());
            return false;
        }
        ++mounts_made;
    }
    return true;
}

void remove_mounts() {
    for (long i = 0; i < mounts_made; ++i) {
        const std::string point = mounts_base + "/" + std::to_string(i);
        (void)umount2(point.c_str(), MNT_DETACH);
        (void)rmdir(point.c_str());
    }
    if (!mounts_base.empty()) {
        (void)rmdir(mounts_base.c_str());
    }
    mounts_made = 0;
}

} // namespace bench
