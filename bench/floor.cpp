// SPDX-License-Identifier: MIT
// The floor: the records get_hypervisor_info makes, read with the least work
// that the filesystem interface allows. One refresh request, the stamp before
// and after, one mount table read per level (the library asks for the mount
// point on every level, and so does this), one listing per directory, every
// value file opened relative to its directory's descriptor and read once into
// a small buffer, the same parsing. The limit is the same with one mount
// table read per snapshot: what any reader that asks for the mount point at
// all costs at least.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bench.h"

namespace bench {

namespace {

constexpr uint64_t UNREADABLE = VARNOK_UNREADABLE;
constexpr int ATTEMPTS = 2;
constexpr long CLOCK_TOLERANCE = VARNOK_STAMP_TOLERANCE;
constexpr size_t PATH_SIZE = 4096;
constexpr size_t NAME_LIMIT = 260;
constexpr int VALUE_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// A descriptor closed at the end. The floor's own, as all of its reading
// is: it stands for the least work a reader written from the interface
// alone does, so it takes nothing of the library's code (src/tree) nor of
// the tools', whose guards would then be measured as the floor's.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

bool wants_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The mount table, read with as few calls as its size allows.
char mount_table[65536];
// The mount point that the last read of the table found.
char found_mount_point[PATH_SIZE];

// Undoes the octal escapes of a mount table field, in place.
void unescape(char *field) {
    char *out = field;
    for (const char *in = field; *in != '\0'; ++in) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 3;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// One value file read once. The byte count, or -1.
ssize_t read_value(int directory, const char *name, char *buffer, size_t size) {
    const Fd fd(openat(directory, name, VALUE_FLAGS));
    if (!fd.valid()) {
        return -1;
    }
    const ssize_t length = read(fd.get(), buffer, size - 1);
    if (length < 0) {
        return -1;
    }
    buffer[length] = '\0';
    return length;
}

uint64_t read_counter(int directory, const char *name) {
    char text[32];
    if (read_value(directory, name, text, sizeof text) < 0) {
        return UNREADABLE;
    }
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    return end == text ? UNREADABLE : value;
}

bool read_first_line(int directory, const char *name, char *text) {
    if (read_value(directory, name, text, NAME_LIMIT) <= 0) {
        return false;
    }
    char *newline = strchr(text, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    return true;
}

bool read_stamp(int root, long *stamp) {
    char text[32];
    if (read_value(root, "update", text, sizeof text) < 0) {
        return false;
    }
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    if (end == text) {
        return false;
    }
    *stamp = value;
    return true;
}

// Every entry of a directory in one buffer, from as few reads as it takes.
class Listing {
  public:
    Listing() = default;
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() { free(data_); }

    bool read(int fd) {
        size_t capacity = 4096;
        data_ = static_cast<char *>(malloc(capacity));
        if (data_ == nullptr) {
            return false;
        }
        for (;;) {
            if (capacity - used_ < 2048) {
                void *grown = realloc(data_, capacity * 2);
                if (grown == nullptr) {
                    return false;
                }
                data_ = static_cast<char *>(grown);
                capacity *= 2;
            }
            const ssize_t length = getdents64(fd, data_ + used_, capacity - used_);
            if (length < 0) {
                return false;
            }
            if (length == 0) {
                break;
            }
            used_ += static_cast<size_t>(length);
        }
        for (const char *name = next(nullptr); name != nullptr; name = next(name)) {
            ++count_;
        }
        return true;
    }

    [[nodiscard]] int count() const { return count_; }

    // The name after previous (nullptr: the first), skipping dot names.
    const char *next(const char *previous) const {
        size_t offset = 0;
        if (previous != nullptr) {
            const char *entry = previous - offsetof(struct dirent64, d_name);
            offset = static_cast<size_t>(entry - data_) +
                     reinterpret_cast<const struct dirent64 *>(entry)->d_reclen;
        }
        while (offset < used_) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(data_ + offset);
            if (entry->d_name[0] != '.') {
                return entry->d_name;
            }
            offset += entry->d_reclen;
        }
        return nullptr;
    }

  private:
    char *data_ = nullptr;
    size_t used_ = 0;
    int count_ = 0;
};

void fill_cpu(int cpu, const char *name, int32_t level, cpu_record *record) {
    record->level = level;
    strncpy(record->name, name, NAME_LIMIT);
    if (!read_first_line(cpu, "type", record->type)) {
        strcpy(record->type, "n/a");
    }
    record->mgmtime = read_counter(cpu, "mgmtime");
    record->cputime = read_counter(cpu, "cputime");
    record->onlinetime = read_counter(cpu, "onlinetime");
}

int gather_cpus(int level, system_record *record) {
    const Fd cpus(openat(level, "cpus", DIRECTORY_FLAGS));
    Listing names;
    if (!cpus.valid() || !names.read(cpus.get())) {
        record->cpu_count = -1;
        return -1;
    }
    record->cpu_count = names.count();
    if (record->cpu_count == 0) {
        return 0;
    }
    record->cpus = static_cast<cpu_record *>(
        calloc(static_cast<size_t>(record->cpu_count), sizeof(cpu_record)));
    if (record->cpus == nullptr) {
        record->cpu_count = -1;
        return -1;
    }
    int32_t filled = 0;
    for (const char *name = names.next(nullptr); name != nullptr; name = names.next(name)) {
        const Fd cpu(openat(cpus.get(), name, DIRECTORY_FLAGS));
        if (cpu.valid()) {
            fill_cpu(cpu.get(), name, record->level, &record->cpus[filled++]);
        } else if (wants_resources(errno)) {
            free(record->cpus);
            record->cpus = nullptr;
            record->cpu_count = -1;
            return -1;
        } else {
            --record->cpu_count;
        }
    }
    if (record->cpu_count == 0) {
        free(record->cpus);
        record->cpus = nullptr;
    }
    return 0;
}

void release_contents(system_record *record) {
    free(record->cpus);
    for (int32_t i = 0; record->systems != nullptr && i < record->system_count; ++i) {
        release_contents(&record->systems[i]);
    }
    free(record->systems);
}

int gather_level(int level, char *path, size_t length, system_record *record);

int gather_systems(int level, char *path, size_t length, system_record *record) {
    const Fd systems(openat(level, "systems", DIRECTORY_FLAGS));
    Listing names;
    if (!systems.valid() || !names.read(systems.get())) {
        record->system_count = -1;
        return -1;
    }
    record->system_count = names.count();
    if (record->system_count == 0) {
        return 0;
    }
    record->systems = static_cast<system_record *>(
        calloc(static_cast<size_t>(record->system_count), sizeof(system_record)));
    if (record->systems == nullptr) {
        record->system_count = -1;
        return -1;
    }
    int32_t filled = 0;
    for (const char *name = names.next(nullptr); name != nullptr; name = names.next(name)) {
        const Fd system(openat(systems.get(), name, DIRECTORY_FLAGS));
        if (!system.valid()) {
            if (wants_resources(errno)) {
                for (int32_t i = 0; i < filled; ++i) {
                    release_contents(&record->systems[i]);
                }
                free(record->systems);
                record->systems = nullptr;
                record->system_count = -1;
                return -1;
            }
            --record->system_count;
            continue;
        }
        system_record *target = &record->systems[filled++];
        strncpy(target->name, name, NAME_LIMIT);
        const size_t name_length = strlen(name);
        if (length + 9 + name_length < PATH_SIZE) {
            memcpy(path + length, "/systems/", 9);
            memcpy(path + length + 9, name, name_length + 1);
            (void)gather_level(system.get(), path, length + 9 + name_length, target);
            path[length] = '\0';
        }
    }
    if (record->system_count == 0) {
        free(record->systems);
        record->systems = nullptr;
    }
    return 0;
}

// The mount point found at the start of the snapshot, for the limit; null
// for the floor, which reads the table on every level.
const char *mount_point_once = nullptr;

int gather_level(int level, char *path, size_t length, system_record *record) {
    const bool mount_point = mount_point_once != nullptr ? strcmp(path, mount_point_once) == 0
                                                         : floor_is_mount_point(path);
    record->level = mount_point ? LEVEL_HYPERVISOR : LEVEL_SYSTEM;
    if (gather_cpus(level, record) != 0) {
        return -1;
    }
    return gather_systems(level, path, length, record);
}

bool stamp_is_current(long stamp) {
    const long difference = stamp - static_cast<long>(time(nullptr));
    return difference >= -CLOCK_TOLERANCE && difference <= CLOCK_TOLERANCE;
}

} // namespace

namespace {

// Finds the first entry of the type in the complete lines of text and
// leaves its directory in found_mount_point; false when there is none.
bool find_in_lines(char *text) {
    for (char *line = text; *line != '\0';) {
        char *end = strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        }
        char *save = nullptr;
        const char *device = strtok_r(line, " \t", &save);
        char *directory = strtok_r(nullptr, " \t", &save);
        const char *type = strtok_r(nullptr, " \t", &save);
        if (device != nullptr && device[0] != '#' && type != nullptr &&
            strcmp(type, "s390_hypfs") == 0) {
            unescape(directory);
            snprintf(found_mount_point, sizeof found_mount_point, "%s", directory);
            return true;
        }
        if (end == nullptr) {
            break;
        }
        line = end + 1;
    }
    return false;
}

} // namespace

const char *floor_mount_point() {
    snprintf(found_mount_point, sizeof found_mount_point, "%s", "/sys/hypervisor");
    const Fd table(open("/etc/mtab", O_RDONLY | O_CLOEXEC));
    size_t kept = 0; // bytes of a line that the last read cut
    while (table.valid()) {
        const ssize_t got = read(table.get(), mount_table + kept, sizeof mount_table - 1 - kept);
        if (got <= 0) {
            mount_table[kept] = '\0';
            (void)find_in_lines(mount_table);
            break;
        }
        const size_t length = kept + static_cast<size_t>(got);
        mount_table[length] = '\0';
        char *last = strrchr(mount_table, '\n');
        if (last == nullptr) {
            kept = length < sizeof mount_table - 1 ? length : 0; // a line past the buffer: dropped
            continue;
        }
        *last = '\0';
        const size_t rest = length - static_cast<size_t>(last + 1 - mount_table);
        if (find_in_lines(mount_table)) {
            break;
        }
        memmove(mount_table, last + 1, rest);
        kept = rest;
    }
    return found_mount_point;
}

bool floor_is_mount_point(const char *path) {
    return strcmp(path, floor_mount_point()) == 0;
}

system_record *floor_snapshot(const char *root, bool table_once) {
    char once[PATH_SIZE];
    mount_point_once = nullptr;
    if (table_once) {
        snprintf(once, sizeof once, "%s", floor_mount_point());
        mount_point_once = once;
    }
    const Fd top(open(root, DIRECTORY_FLAGS));
    if (!top.valid()) {
        return nullptr;
    }
    {
        const Fd update(openat(top.get(), "update", O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!update.valid() || write(update.get(), "1", 1) != 1) {
            return nullptr;
        }
    }
    long first = 0;
    if (!read_stamp(top.get(), &first) || !stamp_is_current(first)) {
        return nullptr;
    }
    char path[PATH_SIZE];
    const size_t length = strlen(root);
    if (length >= PATH_SIZE) {
        return nullptr;
    }
    // The hypervisor type before the walk and after it, before the second
    // stamp, as the library reads it: a walk that ran into a refresh finds
    // the type gone.
    char type_before[NAME_LIMIT];
    const bool had_type = read_first_line(top.get(), "hyp/type", type_before);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        auto *record = static_cast<system_record *>(calloc(1, sizeof(system_record)));
        if (record == nullptr) {
            return nullptr;
        }
        memcpy(path, root, length + 1);
        if (gather_level(top.get(), path, length, record) == 0) {
            const bool has_type = read_first_line(top.get(), "hyp/type", record->name);
            if (!has_type) {
                strcpy(record->name, "unknown");
            }
            long second = 0;
            if ((has_type || !had_type) && read_stamp(top.get(), &second) && second == first) {
                record->stamp = second;
                return record;
            }
        }
        release_hypervisor_info(record);
    }
    return nullptr;
}

} // namespace bench
