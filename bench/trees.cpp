// SPDX-License-Identifier: MIT
// Generated trees in the layout of an LPAR hypervisor with global
// performance data authority: the root's physical CPUs with "type" and
// "mgmtime" only, partitions with all four values and no "systems".
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "bench.h"

namespace bench {

namespace {

// Writes a made-up tree to disk whose contents depend only on its shape. generate_tree makes the
// root with its stamp and hypervisor type, lets write_cpus fill the root's CPUs, then does the
// same for each partition. Files are created relative to open directory descriptors; the paths
// handed to the helpers serve only the error messages. A directory or file that cannot be made
// ends the process through fail, so the helpers return no error codes.
constexpr std::array<const char *, 4> ROOT_TYPES = {"CP", "IFL", "ZIIP", "ICF"};
constexpr std::array<const char *, 3> PARTITION_TYPES = {"CP", "IFL", "ZIIP"};

// Does not return, so callers go on to use their descriptor without another check.
[[noreturn]] void fail(const char *what, const std::string &path) {
    fprintf(stderr, "varnok_bench: %s %s: %s\n", what, path.c_str(), strerror(errno));
    exit(1);
}

// A directory made below parent and opened.
int make_directory(int parent, const char *name, const std::string &where) {
    // A directory that already exists is an error too, which keeps a leftover tree from mixing
    // with a new one.
    if (mkdirat(parent, name, 0755) != 0) {
        fail("cannot make", where + "/" + name);
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", where + "/" + name);
    }
    return fd;
}

void write_value(int parent, const char *name, const char *text, const std::string &where) {
    const int fd = openat(parent, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create", where + "/" + name);
    }
    const size_t length = strlen(text);
    // A short write counts as a failure, since a number cut short would still read as a number.
    if (write(fd, text, length) != static_cast<ssize_t>(length)) {
        fail("cannot write", where + "/" + name);
    }
    close(fd);
}

void write_number(int parent, const char *name, uint64_t value, const std::string &where) {
    char text[32];
    // The largest 64-bit value has 20 digits, so it fits with newline and terminator.
    snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(value));
    write_value(parent, name, text, where);
}

// Counters in microseconds, different for every CPU but reproducible.
uint64_t counter(uint64_t seed) {
    // The shifts and the multiplication spread neighbouring seeds far apart; unsigned overflow
    // simply wraps.
    seed ^= seed >> 33;
    seed *= 0xff51afd7ed558ccdULL;
    seed ^= seed >> 33;
    // The result runs from 1000000000 to 900999999999, so it stays well above zero even after the
    // divisions in write_cpus.
    return 1000000000ULL + seed % 900000000000ULL;
}

// system is the partition's index from 0, or -1 for the root, which gets the smaller set of files.
void write_cpus(int level, const Shape &shape, int system, const std::string &where) {
    const int cpus = make_directory(level, "cpus", where);
    const std::string cpus_path = where + "/cpus";
    for (int i = 0; i < shape.cpus; ++i) {
        const std::string name = std::to_string(i);
        const int cpu = make_directory(cpus, name.c_str(), cpus_path);
        // The root's -1 becomes 0: CPU 3 has seed 3 in the root and 100003 in the first partition.
        // Seeds stay distinct while a shape has at most 100000 CPUs.
        const uint64_t seed =
            static_cast<uint64_t>(system + 1) * 100000U + static_cast<uint64_t>(i);
        if (system < 0) {
            const char *type = ROOT_TYPES[static_cast<size_t>(i) % ROOT_TYPES.size()];
            write_value(cpu, "type", (std::string(type) + "\n").c_str(), cpus_path);
            write_number(cpu, "mgmtime", counter(seed) / 100, cpus_path);
        } else {
            // Adding system shifts the cycle, so CPU 0 is a CP in the first partition, an IFL in
            // the second and a ZIIP in the third.
            const char *type =
                PARTITION_TYPES[static_cast<size_t>(i + system) % PARTITION_TYPES.size()];
            write_value(cpu, "type", (std::string(type) + "\n").c_str(), cpus_path);
            const uint64_t cputime = counter(seed);
            write_number(cpu, "mgmtime", cputime / 50, cpus_path);
            write_number(cpu, "cputime", cputime, cpus_path);
            // Built on top of cputime, so a CPU is never busy for longer than it was online.
            write_number(cpu, "onlinetime", cputime + counter(seed + 7), cpus_path);
        }
        close(cpu);
    }
    close(cpus);
}

} // namespace

// Partitions come first: 60 systems with 8 CPUs give "60x8". generate_tree uses this as the
// directory name, so one parent holds one tree per shape.
std::string Shape::name() const {
    return std::to_string(systems) + "x" + std::to_string(cpus);
}

// The parent must already exist. The caller owns the returned tree and deletes it with
// remove_tree.
std::string generate_tree(const std::string &parent, const Shape &shape) {
    const std::string root = parent + "/" + shape.name();
    const int base = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) {
        fail("cannot open", parent);
    }
    const int top = make_directory(base, shape.name().c_str(), parent);
    close(base);

    char stamp[32];
    snprintf(stamp, sizeof stamp, "%ld\n", STAMP);
    write_value(top, "update", stamp, root);
    const int hyp = make_directory(top, "hyp", root);
    write_value(hyp, "type", "LPAR Hypervisor\n", root + "/hyp");
    close(hyp);
    write_cpus(top, shape, -1, root);

    const int systems = make_directory(top, "systems", root);
    for (int s = 0; s < shape.systems; ++s) {
        char name[16];
        // Names count from 1, so index 0 becomes LP0001; numbers above 9999 just grow longer and
        // still fit.
        snprintf(name, sizeof name, "LP%04d", s + 1);
        const int system = make_directory(systems, name, root + "/systems");
        write_cpus(system, shape, s, root + "/systems/" + name);
        close(system);
    }
    close(systems);
    close(top);
    return root;
}

void remove_tree(const std::string &path) {
    std::error_code error;
    // The error_code form reports file system errors without throwing, which matters because a
    // destructor calls this function.
    std::filesystem::remove_all(path, error);
}

std::string find_tmpfs() {
    for (const char *candidate : {"/dev/shm", "/run", "/tmp"}) {
        struct statfs status {};
        // A candidate must be a tmpfs itself and writable, and the first match wins. If none fits,
        // the result is empty and the caller has to choose a directory.
        if (statfs(candidate, &status) == 0 && status.f_type == TMPFS_MAGIC &&
            access(candidate, W_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

} // namespace bench
