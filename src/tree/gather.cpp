// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "handles.h"
#include "mount_table.h"
#include "tree.h"

namespace varnok {

namespace {

inline constexpr uint64_t UNREADABLE_COUNTER = VARNOK_UNREADABLE;

// Lengths of the pieces that the walk appends to a level's path.
inline constexpr size_t CPUS_LENGTH = sizeof "/cpus" - 1;
inline constexpr size_t SYSTEMS_LENGTH = sizeof "/systems" - 1;

// What the walk makes of one listed entry: gather it, pass over it, or fail
// the level because nothing can be told about it.
enum class Verdict { take, skip, fail };

// Whether a path of this length fits a path buffer. A path that would not fit
// names some other entry once cut, and is never opened.
bool fits(size_t length) {
    return length < PATH_BUFFER_SIZE;
}

// The verdict on an entry whose directory test, an open as a directory,
// failed. A failure for want of descriptors or memory, or an interrupted
// open, says nothing about the entry: passing over it would drop a CPU or a
// system without a trace, so it fails the level and is noted in short, which
// fails the whole walk. Anything else, a link among them, means "no
// directory".
Verdict verdict_on_failed_open(bool &short_of_resources) {
    if (is_resource_shortage(errno)) {
        short_of_resources = true;
        return Verdict::fail;
    }
    return Verdict::skip;
}

// A plain growing array of trivially copyable items whose first LOCAL items
// are held in place; beyond them it moves to the heap, doubling.
template <typename Item, size_t LOCAL> class GrowingArray {
  public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray &) = delete;
    GrowingArray &operator=(const GrowingArray &) = delete;
    ~GrowingArray() {
        if (items_ != local_) {
            free(items_);
        }
    }

    [[nodiscard]] size_t size() const noexcept { return size_; }
    Item &operator[](size_t index) noexcept { return items_[index]; }
    const Item &operator[](size_t index) const noexcept { return items_[index]; }
    Item &back() noexcept { return items_[size_ - 1]; }
    void pop() noexcept { --size_; }

    // Appends the item; false when the array cannot grow.
    bool push(const Item &item) {
        if (size_ == capacity_) {
            const size_t capacity = 2 * (size_ > LOCAL ? size_ : LOCAL);
            void *grown = realloc(items_ == local_ ? nullptr : items_, capacity * sizeof(Item));
            if (grown == nullptr) {
                return false;
            }
            if (items_ == local_) {
                memcpy(grown, local_, sizeof local_);
            }
            items_ = static_cast<Item *>(grown);
            capacity_ = capacity;
        }
        items_[size_++] = item;
        return true;
    }

  private:
    Item local_[LOCAL] = {};
    Item *items_ = local_;
    size_t capacity_ = LOCAL;
    size_t size_ = 0;
};

// A level whose systems the walk is going through: the next listed entry to
// test, the systems taken so far, the length of the level's path, and the
// level's directory by device and inode.
struct OpenLevel {
    system_record *record;
    int32_t listed;
    int32_t next;
    int32_t filled;
    size_t length;
    dev_t device;
    ino_t inode;
};

// What every level of one walk shares: the path of the level being gathered,
// extended by each descent and cut back after it, the root's directory, the
// mount table, and the levels whose systems are being gathered, from the
// root down: the ancestors of the level being gathered. Holding these in
// place of a recursion keeps the stack a walk needs the same at every depth.
struct Walk {
    PathBuffer path;
    const char *root = nullptr;
    int root_dir = -1;
    MountTable *mount_table = nullptr;
    // Whether a lookup, a directory test or a value open failed for want of
    // descriptors or memory, or was interrupted: the walk then fails, though
    // the level it met that in is below the root, for the snapshot would
    // look whole and lack what could not be opened.
    bool short_of_resources = false;
    GrowingArray<OpenLevel, 8> open_levels;
};

// Whether the system directory open as system_dir, whose status it leaves in
// status, may be gathered: a directory that is one of its ancestors is no
// system. The walk follows no link, but a directory mounted below itself
// (a bind mount) is met again there, and gathering it would repeat the walk
// down to the path limit, twice over for two such mounts. The check costs as
// many comparisons as the level is deep.
Verdict admit_system(const Walk &walk, int system_dir, struct stat &status) {
    if (fstat(system_dir, &status) != 0) {
        return Verdict::fail;
    }
    for (size_t i = 0; i < walk.open_levels.size(); ++i) {
        const OpenLevel &ancestor = walk.open_levels[i];
        if (ancestor.device == status.st_dev && ancestor.inode == status.st_ino) {
            return Verdict::skip;
        }
    }
    return Verdict::take;
}

// The name up to the limit, terminated; the zeroed record holds the rest.
void copy_name(char *field, const char *name) {
    const size_t length = strnlen(name, NAME_COPY_LIMIT);
    memcpy(field, name, length);
    field[length] = '\0';
}

// Reads the counter in the named file of the CPU open as cpu_dir, whose
// path has cpu_length characters; a file whose full path would not fit is
// never opened, and an unreadable counter takes its default. Returns the
// reader's result.
int read_counter_or_default(int cpu_dir, size_t cpu_length, const char *file, uint64_t *value) {
    const int result =
        fits(cpu_length + 1 + strlen(file)) ? read_counter_at(cpu_dir, file, value) : -1;
    if (result != 0) {
        *value = UNREADABLE_COUNTER;
    }
    return result;
}

// Fills the CPU's record from its directory. False when a value file could
// not be opened for want of resources: the CPU would show a default for a
// value that is there.
bool fill_cpu(int cpu_dir, size_t cpu_length, const char *name, int32_t level_value,
              cpu_record *record) {
    record->level = level_value;
    copy_name(record->name, name);
    const int type = fits(cpu_length + sizeof "/type" - 1)
                         ? read_first_line_at(cpu_dir, "type", record->type, TEXT_READ_SIZE)
                         : -1;
    if (type != 0) {
        strcpy(record->type, "n/a");
    }
    const int results[] = {
        type, read_counter_or_default(cpu_dir, cpu_length, "mgmtime", &record->mgmtime),
        read_counter_or_default(cpu_dir, cpu_length, "cputime", &record->cputime),
        read_counter_or_default(cpu_dir, cpu_length, "onlinetime", &record->onlinetime)};
    for (const int result : results) {
        if (result == READ_SHORT_OF_RESOURCES) {
            return false;
        }
    }
    return true;
}

// Drops what a level's CPUs hold and marks them as unreadable: -1, for the
// gathering that fails.
int drop_cpus(system_record *record) {
    free(record->cpus);
    record->cpus = nullptr;
    record->cpu_count = -1;
    return -1;
}

// Fills the record's CPUs from the entries listed in cpus_dir, counting out
// each entry that is skipped. False when the gathering fails.
bool fill_listed_cpus(Walk &walk, int cpus_dir, size_t length, const Listing &names,
                      system_record *record) {
    cpu_record *cpus = record->cpus;
    int32_t filled = 0;
    return names.each([&](const char *name) {
        const size_t cpu_length = length + CPUS_LENGTH + 1 + strlen(name);
        Verdict verdict = Verdict::skip;
        if (fits(cpu_length)) {
            const Descriptor cpu_dir(openat(cpus_dir, name, DIRECTORY_FLAGS));
            verdict =
                cpu_dir.valid() ? Verdict::take : verdict_on_failed_open(walk.short_of_resources);
            if (verdict == Verdict::take &&
                !fill_cpu(cpu_dir.get(), cpu_length, name, record->level, &cpus[filled++])) {
                walk.short_of_resources = true;
                verdict = Verdict::fail;
            }
        }
        if (verdict == Verdict::skip) {
            --record->cpu_count;
        }
        return verdict != Verdict::fail;
    });
}

// Reads the CPUs of the level open as level_dir, whose path has length
// characters. 0 when the level goes on with its systems, -1 when the
// gathering fails.
int gather_cpus(Walk &walk, int level_dir, size_t length, system_record *record) {
    if (!fits(length + CPUS_LENGTH)) {
        return 0;
    }
    const Descriptor cpus_dir(openat(level_dir, "cpus", DIRECTORY_FLAGS));
    Listing names;
    if (!cpus_dir.valid() || names.read(cpus_dir.get()) < 0) {
        record->cpu_count = -1;
        return -1;
    }
    const int32_t listed = names.count();
    record->cpu_count = listed;
    if (record->cpu_count > 0) {
        record->cpus = static_cast<cpu_record *>(
            calloc(static_cast<size_t>(record->cpu_count), sizeof(cpu_record)));
        if (record->cpus == nullptr) {
            record->cpu_count = -1;
            return -1;
        }
        if (!fill_listed_cpus(walk, cpus_dir.get(), length, names, record)) {
            return drop_cpus(record);
        }
        if (record->cpu_count == 0) {
            free(record->cpus);
            record->cpus = nullptr;
        }
    }
    // A directory removed under the walk shows as entries missing: it lists
    // nothing once removed, and an entry listed before finds nothing when it
    // is opened through it. So where every listed entry is a CPU, the CPUs
    // are whole; else the directory is checked once the CPUs are read (a
    // removed one stays removed), and a removed one fails the level.
    if ((record->cpu_count != listed || listed == 0) && !still_linked(cpus_dir.get())) {
        return drop_cpus(record);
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

// Lists the systems of the level open as level_dir into a new systems array,
// one record for each name, holding the name alone. 0 when the level goes on
// with them, -1 when the gathering fails. From here on the names live in
// the records, so that no listing is held while the walk descends.
int list_systems(int level_dir, size_t length, system_record *record) {
    if (!fits(length + SYSTEMS_LENGTH)) {
        return 0;
    }
    const Descriptor systems_dir(openat(level_dir, "systems", DIRECTORY_FLAGS));
    Listing names;
    if (!systems_dir.valid() || names.read(systems_dir.get()) < 0 ||
        !still_linked(systems_dir.get())) {
        record->system_count = -1;
        return -1;
    }
    record->system_count = names.count();
    if (record->system_count <= 0) {
        return 0;
    }
    auto *systems = static_cast<system_record *>(
        calloc(static_cast<size_t>(record->system_count), sizeof(system_record)));
    if (systems == nullptr) {
        record->system_count = -1;
        return -1;
    }
    record->systems = systems;
    (void)names.each([&systems](const char *name) {
        copy_name((systems++)->name, name);
        return true;
    });
    return 0;
}

// Gathers the level whose directory is open as level_fd and whose path, of
// length characters, is in the walk's buffer (the root's may be too long for
// it): its level value, its CPUs and the names of its systems. 0 when the
// level goes on with its systems, -1 when it fails. The root's directory
// belongs to the walk; any other level's is closed here, so that the walk
// holds no descriptor of the levels above the one it gathers.
int gather_level_itself(Walk &walk, int level_fd, size_t length, system_record *record) {
    const bool root = level_fd == walk.root_dir;
    const Descriptor level_dir(root ? -1 : level_fd);
    bool unknown = false;
    const char *mount_point = walk.mount_table->find(&unknown);
    record->level =
        strcmp(root ? walk.root : walk.path, mount_point) == 0 ? LEVEL_HYPERVISOR : LEVEL_SYSTEM;
    if (unknown) {
        walk.short_of_resources = true;
        // Without the mount table the level value cannot be told: the
        // hypervisor level would pass for a system. The level fails as one
        // whose CPUs cannot be read.
        record->cpu_count = -1;
        return -1;
    }
    if (gather_cpus(walk, level_fd, length, record) != 0) {
        return -1;
    }
    return list_systems(level_fd, length, record);
}

// Ends the systems of the innermost open level: its records past the last
// system held only the names of entries that were passed over.
void close_level(Walk &walk) {
    const OpenLevel &level = walk.open_levels.back();
    system_record *record = level.record;
    memset(&record->systems[level.filled], 0,
           static_cast<size_t>(level.listed - level.filled) * sizeof(system_record));
    if (record->system_count == 0) {
        free(record->systems);
        record->systems = nullptr;
    }
    walk.open_levels.pop();
}

// Tests the next listed entry of the innermost open level, and gathers it
// when it is a system. Each system is opened by its full path. Returns the
// verdict on the entry.
Verdict gather_next_system(Walk &walk) {
    OpenLevel &level = walk.open_levels.back();
    system_record *record = level.record;
    const char *name = record->systems[level.next++].name;
    const size_t name_length = strlen(name);
    const size_t system_length = level.length + SYSTEMS_LENGTH + 1 + name_length;
    if (!fits(system_length)) {
        --record->system_count;
        return Verdict::skip;
    }
    memcpy(walk.path + level.length, "/systems/", SYSTEMS_LENGTH + 1);
    memcpy(walk.path + level.length + SYSTEMS_LENGTH + 1, name, name_length + 1);
    Descriptor system_dir(open(walk.path, DIRECTORY_FLAGS));
    struct stat status {};
    const Verdict verdict = system_dir.valid() ? admit_system(walk, system_dir.get(), status)
                                               : verdict_on_failed_open(walk.short_of_resources);
    if (verdict == Verdict::skip) {
        --record->system_count;
    }
    if (verdict != Verdict::take) {
        return verdict;
    }
    system_record *system = &record->systems[level.filled++];
    if (system->name != name) {
        memcpy(system->name, name, name_length + 1);
    }
    // A nested level that fails keeps what it gathered and stays listed; its
    // counts tell the caller what could not be read.
    if (gather_level_itself(walk, system_dir.release(), system_length, system) == 0 &&
        system->system_count > 0 &&
        !walk.open_levels.push(OpenLevel{system, system->system_count, 0, 0, system_length,
                                         status.st_dev, status.st_ino})) {
        // Without room to go through its systems the level cannot be
        // finished: it fails, and so does the level that lists it, as when
        // the walk cannot note a level as gathered.
        discard_systems(system, 0);
        return Verdict::fail;
    }
    return Verdict::take;
}

} // namespace

int gather_level(const char *path, system_record *record) {
    MountTable mount_table;
    return gather_level(path, record, mount_table);
}

int gather_level(const char *path, system_record *record, MountTable &mount_table) {
    Walk walk;
    walk.root = path;
    walk.mount_table = &mount_table;
    const size_t length = strlen(path);
    // The root is opened only to look up what it holds, which needs no right
    // to read it; where even its "cpus" would not fit, it is not opened.
    Descriptor root_dir(-1);
    if (fits(length + CPUS_LENGTH)) {
        memcpy(walk.path, path, length + 1);
        root_dir.reset(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    walk.root_dir = root_dir.get();
    if (gather_level_itself(walk, walk.root_dir, length, record) != 0) {
        return -1;
    }
    if (record->system_count <= 0) {
        return walk.short_of_resources ? -1 : 0;
    }
    // The root's own directory is the first ancestor of every system.
    struct stat status {};
    if (fstat(walk.root_dir, &status) != 0 ||
        !walk.open_levels.push(
            OpenLevel{record, record->system_count, 0, 0, length, status.st_dev, status.st_ino})) {
        discard_systems(record, 0);
        return -1;
    }
    // Every system is opened by its path: the root's directory is not held
    // while they are gathered, so that the walk holds the mount table and at
    // most four descriptors of the tree.
    root_dir.reset(-1);
    walk.root_dir = -1;
    // Depth first, in listing order, as a recursion would go.
    while (walk.open_levels.size() > 0) {
        OpenLevel &level = walk.open_levels.back();
        walk.path[level.length] = '\0';
        if (level.next == level.listed) {
            close_level(walk);
            continue;
        }
        if (gather_next_system(walk) == Verdict::fail) {
            OpenLevel &failed = walk.open_levels.back();
            discard_systems(failed.record, failed.filled);
            walk.open_levels.pop();
            if (walk.open_levels.size() == 0) {
                return -1;
            }
        }
    }
    return walk.short_of_resources ? -1 : 0;
}

} // namespace varnok
