// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "handles.h"
#include "public/public.h"
#include "tree.h"

namespace varnok {

namespace {

inline constexpr uint64_t UNREADABLE_COUNTER = UINT64_MAX;

enum class Entry { directory, other, failed };

// The directory test: whether the composed entry path opens as a directory.
// A path that did not fit names some other entry and is never opened. A
// failure for want of descriptors or memory, or an interrupted open, says
// nothing about the entry: passing over it would drop a CPU or a system
// without a trace. The descriptor is opened as opendir opens it, but without
// the status call and the entry buffer that a directory stream would add.
Entry test_entry(const char *path, bool fits) {
    if (!fits) {
        return Entry::other;
    }
    const Descriptor dir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (dir.valid()) {
        return Entry::directory;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR) {
        return Entry::failed;
    }
    return Entry::other;
}

// The directories that one walk has gathered as levels, by device and inode
// number: an open-addressed table that holds the first few dozen in place
// and moves to the heap beyond them.
class LevelSet {
  public:
    LevelSet() = default;
    LevelSet(const LevelSet &) = delete;
    LevelSet &operator=(const LevelSet &) = delete;
    ~LevelSet() {
        if (slots_ != local_) {
            free(slots_);
        }
    }

    [[nodiscard]] bool empty() const noexcept { return used_ == 0; }

    // Adds the directory: 1 when it is new to the walk, 0 when the walk has
    // it already, -1 when the table cannot grow.
    int add(dev_t device, ino_t inode) {
        if (find(slots_, capacity_, device, inode)->used) {
            return 0;
        }
        if (2 * (used_ + 1) > capacity_ && !grow()) {
            return -1;
        }
        *find(slots_, capacity_, device, inode) = Slot{device, inode, true};
        ++used_;
        return 1;
    }

  private:
    struct Slot {
        dev_t device;
        ino_t inode;
        bool used;
    };
    static constexpr size_t LOCAL_SLOTS = 64;

    // The slot that holds the directory, or the free slot where it belongs.
    // The table is never more than half full.
    static Slot *find(Slot *slots, size_t capacity, dev_t device, ino_t inode) {
        const uint64_t hash = (inode ^ (device << 17U)) * 0x9E3779B97F4A7C15ULL;
        auto index = static_cast<size_t>(hash ^ (hash >> 32U));
        for (;; ++index) {
            Slot *slot = &slots[index & (capacity - 1)];
            if (!slot->used || (slot->device == device && slot->inode == inode)) {
                return slot;
            }
        }
    }

    bool grow() {
        const size_t capacity = 2 * capacity_;
        auto *slots = static_cast<Slot *>(calloc(capacity, sizeof(Slot)));
        if (slots == nullptr) {
            return false;
        }
        for (size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].used) {
                *find(slots, capacity, slots_[i].device, slots_[i].inode) = slots_[i];
            }
        }
        if (slots_ != local_) {
            free(slots_);
        }
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    Slot local_[LOCAL_SLOTS] = {};
    Slot *slots_ = local_;
    size_t capacity_ = LOCAL_SLOTS;
    size_t used_ = 0;
};

// Whether the system directory at path, listed by the level at level, is new
// to the walk. A directory that the walk has gathered already is no system:
// reached through a link to the level itself or to one of its ancestors
// ("systems/a -> ..") it would repeat the walk down to the path limit, and
// twice over for two such links; reached again through another link it would
// be gathered once for every way to it, which doubles with every level. The
// filesystem has no links, so its trees never meet this. The root's own
// directory is taken before its first system.
Entry admit_system(const char *level, const char *path, LevelSet &levels) {
    struct stat status {};
    if (levels.empty() &&
        (stat(level, &status) != 0 || levels.add(status.st_dev, status.st_ino) < 0)) {
        return Entry::failed;
    }
    if (stat(path, &status) != 0) {
        return Entry::failed;
    }
    switch (levels.add(status.st_dev, status.st_ino)) {
    case 1:
        return Entry::directory;
    case 0:
        return Entry::other;
    default:
        return Entry::failed;
    }
}

int gather(const char *path, system_record *record, LevelSet &levels);

// Frees a name list when the walk over it ends.
struct NamesGuard {
    char **names = nullptr;
    NamesGuard() = default;
    NamesGuard(const NamesGuard &) = delete;
    NamesGuard &operator=(const NamesGuard &) = delete;
    ~NamesGuard() { free_names(names); }
};

void copy_name(char *field, const char *name) {
    strncpy(field, name, NAME_COPY_LIMIT);
}

void read_counter_or_default(PathBuffer &path, const char *level, const char *cpu, const char *file,
                             uint64_t *value) {
    if (!compose_path(path, level, "cpus", cpu, file) || read_counter(path, value) != 0) {
        *value = UNREADABLE_COUNTER;
    }
}

void fill_cpu(PathBuffer &path, const char *level, const char *name, int32_t level_value,
              cpu_record *cpu) {
    cpu->level = level_value;
    copy_name(cpu->name, name);
    if (!compose_path(path, level, "cpus", name, "type") ||
        read_first_line(path, cpu->type, TEXT_READ_SIZE) != 0) {
        strcpy(cpu->type, "n/a");
    }
    read_counter_or_default(path, level, name, "mgmtime", &cpu->mgmtime);
    read_counter_or_default(path, level, name, "cputime", &cpu->cputime);
    read_counter_or_default(path, level, name, "onlinetime", &cpu->onlinetime);
}

// Reads the CPUs of the level at path. 0 when the level goes on with its
// systems, -1 when the gathering fails.
int gather_cpus(PathBuffer &path, const char *level, system_record *record) {
    if (!compose_path(path, level, "cpus")) {
        return 0;
    }
    NamesGuard names;
    record->cpu_count = list_names(path, &names.names);
    if (record->cpu_count <= 0) {
        return record->cpu_count;
    }
    auto *cpus = static_cast<cpu_record *>(
        calloc(static_cast<size_t>(record->cpu_count), sizeof(cpu_record)));
    if (cpus == nullptr) {
        record->cpu_count = -1;
        return -1;
    }
    record->cpus = cpus;
    int32_t filled = 0;
    for (char **name = names.names; *name != nullptr; ++name) {
        const bool fits = compose_path(path, level, "cpus", *name);
        switch (test_entry(path, fits)) {
        case Entry::directory:
            fill_cpu(path, level, *name, record->level, &cpus[filled++]);
            break;
        case Entry::other:
            --record->cpu_count;
            break;
        case Entry::failed:
            free(record->cpus);
            record->cpus = nullptr;
            record->cpu_count = -1;
            return -1;
        }
    }
    if (record->cpu_count == 0) {
        free(record->cpus);
        record->cpus = nullptr;
    }
    return 0;
}

// Drops a systems array whose walk could not be finished, and marks the
// level's systems as unreadable.
void discard_systems(system_record *record, int32_t filled) {
    for (int32_t i = 0; i < filled; ++i) {
        release_record_contents(&record->systems[i]);
    }
    free(record->systems);
    record->systems = nullptr;
    record->system_count = -1;
}

int gather_systems(PathBuffer &path, const char *level, system_record *record, LevelSet &levels) {
    if (!compose_path(path, level, "systems")) {
        return 0;
    }
    NamesGuard names;
    record->system_count = list_names(path, &names.names);
    if (record->system_count <= 0) {
        return record->system_count;
    }
    auto *systems = static_cast<system_record *>(
        calloc(static_cast<size_t>(record->system_count), sizeof(system_record)));
    if (systems == nullptr) {
        record->system_count = -1;
        return -1;
    }
    record->systems = systems;
    int32_t filled = 0;
    for (char **name = names.names; *name != nullptr; ++name) {
        const bool fits = compose_path(path, level, "systems", *name);
        Entry entry = test_entry(path, fits);
        if (entry == Entry::directory) {
            entry = admit_system(level, path, levels);
        }
        switch (entry) {
        case Entry::directory: {
            system_record *system = &systems[filled++];
            copy_name(system->name, *name);
            system->stamp = 0;
            // A nested level that fails keeps what it gathered and stays
            // listed; its counts tell the caller what could not be read.
            (void)gather(path, system, levels);
            break;
        }
        case Entry::other:
            --record->system_count;
            break;
        case Entry::failed:
            discard_systems(record, filled);
            return -1;
        }
    }
    if (record->system_count == 0) {
        free(record->systems);
        record->systems = nullptr;
    }
    return 0;
}

int gather(const char *path, system_record *record, LevelSet &levels) {
    bool unknown = false;
    const char *mount_point = find_mount_point(MOUNT_TABLE, &unknown);
    record->level = strcmp(path, mount_point) == 0 ? LEVEL_HYPERVISOR : LEVEL_SYSTEM;
    if (unknown) {
        // Without the mount table the level value cannot be told: the
        // hypervisor level would pass for a system. The level fails as one
        // whose CPUs cannot be read.
        record->cpu_count = -1;
        return -1;
    }

    PathBuffer buffer;
    if (gather_cpus(buffer, path, record) != 0) {
        return -1;
    }
    return gather_systems(buffer, path, record, levels);
}

} // namespace

int gather_level(const char *path, system_record *record) {
    LevelSet levels;
    return gather(path, record, levels);
}

} // namespace varnok
