// SPDX-License-Identifier: MIT
#include "refresh_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "handles.h"

namespace varnok {

namespace {

inline constexpr long CLOCK_TOLERANCE = VARNOK_STAMP_TOLERANCE;
inline constexpr char REFRESH_REQUEST = '1';

// Opens the update file for the refresh request. Without blocking, so that
// a FIFO in its place fails at once instead of waiting for a reader
// forever (for a regular file the flag changes nothing), and without
// following a link, which would have the request written into the first
// byte of whatever file it names.
Descriptor open_update(const char *update_path) {
    return Descriptor(open(update_path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

// Whether the stamp lies within CLOCK_TOLERANCE seconds of the clock; the
// difference is computed without overflow.
bool stamp_is_current(long stamp) {
    const long now = static_cast<long>(time(nullptr));
    long difference = 0;
    if (__builtin_sub_overflow(stamp, now, &difference)) {
        return false;
    }
    return difference >= -CLOCK_TOLERANCE && difference <= CLOCK_TOLERANCE;
}

// Opens ROOT/hyp/type for reading without following "hyp" or "type" where
// either is a link; ROOT itself may be one. Where the kernel has openat2,
// one call that follows no link on the whole path does it. A link in ROOT
// makes it refuse (ELOOP), as does one below; a kernel or emulator without
// the call refuses it (ENOSYS), and so may a filter of system calls (EPERM,
// which a read-only open meets in no other way that a second try would not
// meet again). The path is then opened in two steps, "hyp" as a directory
// and "type" relative to it, neither followed, as it is where only ROOT/hyp
// fits a path buffer. A descriptor, or -1 with errno set; where not even
// ROOT/hyp fits, nothing is opened.
int open_type(RefreshGuard &guard) {
    if (!compose_path(guard.type_path, guard.root, "hyp")) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const size_t hyp_length = strlen(guard.type_path);
    if (hyp_length + sizeof "/type" <= PATH_BUFFER_SIZE) {
        memcpy(guard.type_path + hyp_length, "/type", sizeof "/type");
        const int fd = open_without_links(guard.type_path, VALUE_FLAGS);
        if (fd >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EPERM)) {
            return fd;
        }
        guard.type_path[hyp_length] = '\0';
    }
    const Descriptor hyp(open(guard.type_path, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!hyp.valid()) {
        return -1;
    }
    return openat(hyp.get(), "type", VALUE_FLAGS);
}

// Reads the first line of ROOT/hyp/type into text: 0, -1 when it cannot be
// read, READ_SHORT_OF_RESOURCES when an open failed for want of descriptors
// or memory or was interrupted.
int read_type(RefreshGuard &guard, char *text) {
    const int fd = open_type(guard);
    if (fd < 0) {
        return is_resource_shortage(errno) ? READ_SHORT_OF_RESOURCES : -1;
    }
    return read_first_line_of(fd, text, TEXT_READ_SIZE);
}

bool read_hypervisor_type(RefreshGuard &guard, char *text) {
    return read_type(guard, text) == 0;
}

// The errno of a failed call, or fallback where the call set none.
int error_or(int fallback) {
    return errno != 0 ? errno : fallback;
}

} // namespace

// A refresh removes the whole tree at once and stamps the update file only
// when its rebuild is done, so a walk that runs into one finds entries
// missing while the stamp still reads the same. Such a walk shows in the
// hypervisor type, read before the refresh request and again after the
// walk, before the second stamp: a type that was there and is gone marks
// it, and an open of the type while it is there waits for a refresh in
// progress, whose new stamp the second read then sees. The first read comes
// before the request, not after it: a refresh that another writer has under
// way by then ends before the request is taken (a refresh holds the
// filesystem's lock, which the write waits for), so a type missing then
// never stems from a refresh that could still be under way during the
// walk, whichever end of the rebuild creates the type. A type missing then
// is looked for once more after the first stamp, which leaves only a tree
// that two other writers refresh in turn, one before the request and one
// from before that second look to the end of the walk, to pass for a tree
// without a type.
int request_refresh(RefreshGuard &guard, const char *root) {
    guard.root = root;
    if (!compose_path(guard.update, root, "update")) {
        return ENAMETOOLONG;
    }
    {
        errno = 0;
        const Descriptor request = open_update(guard.update);
        if (!request.valid()) {
            return error_or(EIO);
        }
        guard.had_type = read_hypervisor_type(guard, guard.type_before);
        errno = 0;
        if (write(request.get(), &REFRESH_REQUEST, 1) != 1) {
            return error_or(EIO);
        }
    }
    errno = 0;
    if (read_stamp(guard.update, &guard.first) != 0) {
        return error_or(EIO);
    }
    if (!stamp_is_current(guard.first)) {
        return ESTALE;
    }
    if (!guard.had_type) {
        guard.had_type = read_hypervisor_type(guard, guard.type_before);
    }
    return 0;
}

bool confirm_walk(RefreshGuard &guard, char *text, bool *has_type) {
    // A type that could not be opened for want of resources fails the
    // walk, as a value of the walk does.
    const int type = read_type(guard, text);
    *has_type = type == 0;
    long second = 0;
    return type != READ_SHORT_OF_RESOURCES && (*has_type || !guard.had_type) &&
           read_stamp(guard.update, &second) == 0 && second == guard.first;
}

} // namespace varnok
