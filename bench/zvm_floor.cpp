// SPDX-License-Identifier: MIT
// The floor: the refresh request, the stamp before (with the clock check)
// and after, and the type, as the guard needs them; no link or range
// checks, no retry, no marks beyond all ones; one read per file into a
// buffer on the stack, digits converted by hand. What is left is the system
// calls that the files and the guard need.
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zvm_bench.h"

namespace zvm_bench {

namespace {

// Fills a zvm_record straight from the files of a z/VM tree. floor_snapshot asks for a refresh,
// checks the stamp against the clock, then lists the guests and passes each to read_guest, which
// walks the FIELDS table. A row there ties a path below the guest's directory to the place and
// width of its value in zvm_guest_record. read_number marks a missing value with all ones, which
// becomes -1 in the narrow fields. The request must precede the first stamp, and the second stamp
// must follow the last read.
struct Field {
    const char *path;
    size_t offset;
    bool small; // an int32_t field
};

// offsetof keeps the rows right when members of the record move. The small flag must match the
// member's type, because read_guest copies four or eight bytes by it.
#define FIELD(path, field, small)                                                                  \
    Field {                                                                                        \
        path, offsetof(zvm_guest_record, field), small                                             \
    }
const Field FIELDS[] = {
    FIELD("onlinetime_us", onlinetime_us, false),
    FIELD("cpus/cputime_us", cputime_us, false),
    FIELD("cpus/capped", capped, true),
    FIELD("cpus/dedicated", dedicated, true),
    FIELD("cpus/count", cpu_count, true),
    FIELD("cpus/weight_min", weight_min, false),
    FIELD("cpus/weight_max", weight_max, false),
    FIELD("cpus/weight_cur", weight_cur, false),
    FIELD("mem/min_KiB", mem_min_kib, false),
    FIELD("mem/max_KiB", mem_max_kib, false),
    FIELD("mem/used_KiB", mem_used_kib, false),
    FIELD("mem/share_KiB", mem_share_kib, false),
    FIELD("samples/cpu_using", samples_cpu_using, false),
    FIELD("samples/cpu_delay", samples_cpu_delay, false),
    FIELD("samples/mem_delay", samples_mem_delay, false),
    FIELD("samples/idle", samples_idle, false),
    FIELD("samples/other", samples_other, false),
    FIELD("samples/total", samples_total, false),
};
#undef FIELD

// The number in the file, or all ones.
uint64_t read_number(int dir_fd, const char *path) {
    const int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return UINT64_MAX;
    }
    // Room for the 20 digits of the largest 64-bit value and a newline, so a single read is
    // enough.
    char buffer[32];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    (void)close(fd);
    uint64_t value = 0;
    bool digits = false;
    // Stops at the newline or the end of the data; after a failed read got is -1 and the loop does
    // not run. "42\n" goes through 4 to 42.
    for (ssize_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(buffer[i] - '0');
        digits = true;
    }
    // The flag tells a file holding 0 from an empty one, as value is 0 in both cases.
    return digits ? value : UINT64_MAX;
}

long read_stamp(int root_fd) {
    // All ones turns into -1 here, which the clock check then rejects.
    return static_cast<long>(read_number(root_fd, "update"));
}

void read_guest(int systems_fd, const char *name, zvm_guest_record *guest) {
    // At most all but the last byte is copied; the caller's memset has already put the terminator
    // there.
    memcpy(guest->name, name, strnlen(name, sizeof guest->name - 1));
    // O_PATH is enough for a directory that only serves as the base for openat.
    const int fd = openat(systems_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const Field &field : FIELDS) {
        // A guest whose directory cannot be opened stays in the record, with each value marked
        // missing.
        const uint64_t value = fd >= 0 ? read_number(fd, field.path) : UINT64_MAX;
        char *place = reinterpret_cast<char *>(guest) + field.offset;
        if (field.small) {
            const int32_t small = value == UINT64_MAX ? -1 : static_cast<int32_t>(value);
            memcpy(place, &small, sizeof small);
        } else {
            memcpy(place, &value, sizeof value);
        }
    }
    if (fd >= 0) {
        (void)close(fd);
    }
}

} // namespace

zvm_record *floor_snapshot(const char *root) {
    const int root_fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        return nullptr;
    }
    // Opened without O_TRUNC: in a generated tree this is an ordinary file, and the "1" lands on
    // the leading 1 of 1700000000, so the stamp stays the same. A STAMP with another first digit
    // would be altered.
    const int update = openat(root_fd, "update", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    const bool requested = update >= 0 && write(update, "1", 1) == 1;
    if (update >= 0) {
        (void)close(update);
    }
    const long first = read_stamp(root_fd);
    const long now = static_cast<long>(time(nullptr));
    // One second either way is accepted: with the clock at 1700000000, stamps from 1699999999 to
    // 1700000001 pass.
    if (!requested || first < now - 1 || first > now + 1) {
        (void)close(root_fd);
        return nullptr;
    }
    // The zeroed record gives realloc its null start and terminates type.
    auto *record = static_cast<zvm_record *>(calloc(1, sizeof(zvm_record)));
    const uint64_t count = read_number(root_fd, "cpus/count");
    record->cpu_count = count == UINT64_MAX ? -1 : static_cast<int32_t>(count);
    const int systems_fd = openat(root_fd, "systems", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The stream takes over systems_fd, which read_guest goes on using for openat; closedir closes
    // it, so there is no close of its own.
    DIR *systems = systems_fd >= 0 ? fdopendir(systems_fd) : nullptr;
    int32_t capacity = 0;
    while (const dirent *entry = systems != nullptr ? readdir(systems) : nullptr) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (record->guest_count == capacity) {
            // Doubling from 64 takes two allocations for 100 guests and five for 1000.
            capacity = capacity == 0 ? 64 : 2 * capacity;
            record->guests = static_cast<zvm_guest_record *>(
                realloc(record->guests, static_cast<size_t>(capacity) * sizeof(zvm_guest_record)));
        }
        zvm_guest_record *guest = &record->guests[record->guest_count++];
        // Memory from realloc holds leftovers, and same_records compares whole guests with memcmp,
        // so padding and the rest of the name must be zero too.
        memset(guest, 0, sizeof *guest);
        read_guest(systems_fd, entry->d_name, guest);
    }
    if (systems != nullptr) {
        (void)closedir(systems);
    }
    const int type_fd = openat(root_fd, "hyp/type", O_RDONLY | O_CLOEXEC);
    if (type_fd >= 0) {
        const ssize_t got = read(type_fd, record->type, sizeof record->type - 1);
        (void)close(type_fd);
        char *newline =
            got > 0 ? static_cast<char *>(memchr(record->type, '\n', static_cast<size_t>(got)))
                    : nullptr;
        if (newline != nullptr) {
            *newline = '\0';
        }
    }
    // A stamp that changed means the values may come from two updates; the record is still
    // returned, but marked with -1.
    record->stamp = read_stamp(root_fd) == first ? first : -1;
    (void)close(root_fd);
    return record;
}

} // namespace zvm_bench
