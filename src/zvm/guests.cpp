// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "tree/handles.h"
#include "tree/tree.h"
#include "zvm.h"

namespace varnok {

namespace {

inline constexpr uint64_t UNREADABLE_VALUE = VARNOK_UNREADABLE;
inline constexpr int32_t UNREADABLE_COUNT = -1;

// Directories below the guests' directory are opened only to open what they
// hold: that needs no right to read them, and a link is never followed (the
// filesystem has none).
inline constexpr int LOOKUP_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

inline constexpr size_t NAME_LIMIT = sizeof(zvm_guest_record::name) - 1;

// How a value file's number goes into its field.
enum class Form {
    counter, // uint64_t, all ones when unreadable
    count,   // int32_t from 0 up, -1 when unreadable
    flag,    // int32_t 0 or 1, -1 when unreadable
};

struct ValueField {
    const char *file;
    Form form;
    size_t offset; // in zvm_guest_record
};

#define GUEST_FIELD(file, form, field)                                                             \
    ValueField {                                                                                   \
        file, form, offsetof(zvm_guest_record, field)                                              \
    }

// The value files of a guest, by the directory below the guest's that holds
// them ("" for the guest's own).
struct ValueGroup {
    const char *directory;
    const ValueField *fields;
    size_t count;
};

constexpr ValueField OWN_FIELDS[] = {
    GUEST_FIELD("onlinetime_us", Form::counter, onlinetime_us),
};
constexpr ValueField CPU_FIELDS[] = {
    GUEST_FIELD("cputime_us", Form::counter, cputime_us),
    GUEST_FIELD("capped", Form::flag, capped),
    GUEST_FIELD("dedicated", Form::flag, dedicated),
    GUEST_FIELD("count", Form::count, cpu_count),
    GUEST_FIELD("weight_min", Form::counter, weight_min),
    GUEST_FIELD("weight_max", Form::counter, weight_max),
    GUEST_FIELD("weight_cur", Form::counter, weight_cur),
};
constexpr ValueField MEMORY_FIELDS[] = {
    GUEST_FIELD("min_KiB", Form::counter, mem_min_kib),
    GUEST_FIELD("max_KiB", Form::counter, mem_max_kib),
    GUEST_FIELD("used_KiB", Form::counter, mem_used_kib),
    GUEST_FIELD("share_KiB", Form::counter, mem_share_kib),
};
constexpr ValueField SAMPLE_FIELDS[] = {
    GUEST_FIELD("cpu_using", Form::counter, samples_cpu_using),
    GUEST_FIELD("cpu_delay", Form::counter, samples_cpu_delay),
    GUEST_FIELD("mem_delay", Form::counter, samples_mem_delay),
    GUEST_FIELD("idle", Form::counter, samples_idle),
    GUEST_FIELD("other", Form::counter, samples_other),
    GUEST_FIELD("total", Form::counter, samples_total),
};

#undef GUEST_FIELD

template <size_t N> constexpr ValueGroup group(const char *directory, const ValueField (&f)[N]) {
    return ValueGroup{directory, f, N};
}

constexpr ValueGroup GUEST_GROUPS[] = {
    group("", OWN_FIELDS),
    group("cpus", CPU_FIELDS),
    group("mem", MEMORY_FIELDS),
    group("samples", SAMPLE_FIELDS),
};

// Stores the value in its field, or the field's mark when the value is
// missing (nullptr) or out of the field's range. Returns whether the field
// holds a value.
bool store(zvm_guest_record *guest, const ValueField &field, const uint64_t *value) {
    char *place = reinterpret_cast<char *>(guest) + field.offset;
    if (field.form == Form::counter) {
        // All ones is what the reader gives past the range: no value either.
        const uint64_t stored =
            value != nullptr && *value != UNREADABLE_VALUE ? *value : UNREADABLE_VALUE;
        memcpy(place, &stored, sizeof stored);
        return stored != UNREADABLE_VALUE;
    }
    const uint64_t limit = field.form == Form::flag ? 1 : INT32_MAX;
    const int32_t stored =
        value != nullptr && *value <= limit ? static_cast<int32_t>(*value) : UNREADABLE_COUNT;
    memcpy(place, &stored, sizeof stored);
    return stored != UNREADABLE_COUNT;
}

// Reads the value files of one group from the directory open as dir_fd (-1:
// it could not be opened; every field is marked). False when the walk must
// fail: a value could not be read for want of resources.
bool read_group(int dir_fd, const ValueGroup &group, zvm_guest_record *guest) {
    for (size_t i = 0; i < group.count; ++i) {
        uint64_t value = 0;
        bool read = false;
        if (dir_fd >= 0) {
            const int result = read_plain_value_at(dir_fd, group.fields[i].file, &value);
            if (result == READ_SHORT_OF_RESOURCES) {
                return false;
            }
            read = result == 0;
        }
        if (!store(guest, group.fields[i], read ? &value : nullptr)) {
            guest->incomplete = 1;
        }
    }
    return true;
}

// Reads the guest whose directory is open as guest_fd. 0, or the errno that
// fails the walk: a shortage of resources, or EAGAIN when the guest lacks
// values because a refresh removed its directories under the walk.
int read_guest(int guest_fd, zvm_guest_record *guest) {
    bool removed = false;
    for (const ValueGroup &group : GUEST_GROUPS) {
        Descriptor own(-1);
        int dir_fd = guest_fd;
        if (group.directory[0] != '\0') {
            errno = 0;
            own.reset(openat(guest_fd, group.directory, LOOKUP_FLAGS));
            if (!own.valid() && is_resource_shortage(errno)) {
                return errno;
            }
            dir_fd = own.get();
        }
        const int32_t before = guest->incomplete;
        if (!read_group(dir_fd, group, guest)) {
            return errno;
        }
        if (guest->incomplete != before && dir_fd >= 0 && !still_linked(dir_fd)) {
            removed = true;
        }
    }
    if (guest->incomplete != 0 && !still_linked(guest_fd)) {
        removed = true;
    }
    return removed ? EAGAIN : 0;
}

// What the walk makes of one listed name.
enum class Verdict { take, skip, fail };

// Opens the listed entry as a guest's directory. An entry that is no
// directory (or a link) is passed over; one gone since the listing the
// check of the guests' directory at the end of the walk accounts for. A
// lookup refused (EACCES: the guests' directory cannot be searched, so no
// guest can be found in it) and a shortage of resources fail the walk.
Verdict open_guest(int systems_fd, const char *name, Descriptor &guest_dir, int *error) {
    errno = 0;
    guest_dir.reset(openat(systems_fd, name, LOOKUP_FLAGS));
    if (guest_dir.valid()) {
        return Verdict::take;
    }
    *error = errno;
    return *error == EACCES || is_resource_shortage(*error) ? Verdict::fail : Verdict::skip;
}

// Fills the guests array from the listing. 0 or the errno that fails the
// walk; *passed_over tells whether a listed name was passed over.
int fill_guests(int systems_fd, const Listing &names, zvm_record *record, bool *passed_over) {
    int error = 0;
    (void)names.each([&](const char *name) {
        Descriptor guest_dir(-1);
        int open_error = 0;
        switch (open_guest(systems_fd, name, guest_dir, &open_error)) {
        case Verdict::fail:
            error = open_error;
            return false;
        case Verdict::skip:
            *passed_over = true;
            return true;
        case Verdict::take:
            break;
        }
        zvm_guest_record *guest = &record->guests[record->guest_count++];
        strncpy(guest->name, name, NAME_LIMIT);
        error = read_guest(guest_dir.get(), guest);
        return error == 0;
    });
    return error;
}

// Reads the root's CPU count from cpus/count, the directory looked up as
// every other below the root (a link is none). False when it could not be
// read for want of resources.
bool read_root_cpu_count(int root_fd, zvm_record *record) {
    uint64_t value = 0;
    errno = 0;
    const Descriptor cpus_dir(openat(root_fd, "cpus", LOOKUP_FLAGS));
    if (!cpus_dir.valid() && is_resource_shortage(errno)) {
        return false;
    }
    const int result = cpus_dir.valid() ? read_plain_value_at(cpus_dir.get(), "count", &value) : -1;
    if (result == READ_SHORT_OF_RESOURCES) {
        return false;
    }
    record->cpu_count =
        result == 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : UNREADABLE_COUNT;
    return true;
}

int error_or(int fallback) {
    return errno != 0 ? errno : fallback;
}

} // namespace

int read_guests(const char *root, zvm_record *record) {
    errno = 0;
    const Descriptor root_dir(open(root, LOOKUP_FLAGS & ~O_NOFOLLOW));
    if (!root_dir.valid()) {
        return error_or(ENOENT);
    }
    if (!read_root_cpu_count(root_dir.get(), record)) {
        return errno;
    }
    errno = 0;
    const Descriptor systems_dir(openat(root_dir.get(), "systems", DIRECTORY_FLAGS | O_NOFOLLOW));
    Listing names;
    if (!systems_dir.valid() || names.read(systems_dir.get()) < 0) {
        return error_or(EIO);
    }
    if (names.count() > 0) {
        record->guests = static_cast<zvm_guest_record *>(
            calloc(static_cast<size_t>(names.count()), sizeof(zvm_guest_record)));
        if (record->guests == nullptr) {
            return ENOMEM;
        }
    }
    bool passed_over = false;
    const int error = fill_guests(systems_dir.get(), names, record, &passed_over);
    if (error != 0) {
        return error;
    }
    if (record->guest_count == 0) {
        free(record->guests);
        record->guests = nullptr;
    }
    // A directory removed under the walk lists nothing and finds nothing:
    // where the listing was empty or a name led nowhere, it must still be
    // part of the tree.
    if ((passed_over || names.count() == 0) && !still_linked(systems_dir.get())) {
        return EAGAIN;
    }
    return 0;
}

} // namespace varnok
