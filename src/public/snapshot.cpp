// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "public.h"
#include "tree/handles.h"
#include "tree/tree.h"

namespace varnok {

namespace {

inline constexpr int ATTEMPTS = 2;
inline constexpr long CLOCK_TOLERANCE = 1;
inline constexpr char REFRESH_REQUEST = '1';

// Opens the update file for the refresh request. Without blocking, so that
// a FIFO in its place fails at once instead of waiting for a reader
// forever (for a regular file the flag changes nothing), and without
// following a link, which would have the request written into the first
// byte of whatever file it names.
Descriptor open_update(const char *update_path) {
    return Descriptor(open(update_path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

// Asks the filesystem for a refresh by writing "1" to its update file.
bool request_refresh(const Descriptor &update) {
    return write(update.get(), &REFRESH_REQUEST, 1) == 1;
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

// Reads the first line of ROOT/hyp/type into text: 0, -1 when it cannot be
// read, READ_SHORT_OF_RESOURCES when an open failed for want of resources.
// A path that does not fit is never opened. Neither "hyp" nor "type" is
// followed where it is a link.
int read_hypervisor_type(PathBuffer &path, const char *root, char *text) {
    if (!compose_path(path, root, "hyp")) {
        return -1;
    }
    const Descriptor hyp(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!hyp.valid()) {
        return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR
                   ? READ_SHORT_OF_RESOURCES
                   : -1;
    }
    return read_first_line_at(hyp.get(), "type", text, TEXT_READ_SIZE);
}

} // namespace

} // namespace varnok

extern "C" VARNOK_EXPORT system_record *get_hypervisor_info(const char *root) {
    using namespace varnok;
    if (root == nullptr) {
        return nullptr;
    }
    PathBuffer update;
    if (!compose_path(update, root, "update")) {
        return nullptr;
    }
    // A refresh removes the whole tree at once and stamps the update file
    // only when its rebuild is done, so a walk that runs into one finds
    // entries missing while the stamp still reads the same. Such a walk
    // shows in the hypervisor type, read before the refresh request and
    // again after the walk, before the second stamp: a type that was there
    // and is gone marks it, and an open of the type while it is there waits
    // for a refresh in progress, whose new stamp the second read then sees.
    // The first read comes before the request, not after it: a refresh
    // that another writer has under way by then ends before the request is
    // taken (a refresh holds the filesystem's lock, which the write waits
    // for), so a type missing then never stems from a refresh that could
    // still be under way during the walk, whichever end of the rebuild
    // creates the type. A type missing then is looked for once more after
    // the first stamp, which leaves only a tree that two other writers
    // refresh in turn, one before the request and one from before that
    // second look to the end of the walk, to pass for a tree without a type.
    PathBuffer type_path;
    char type_before[TEXT_READ_SIZE];
    bool had_type = false;
    {
        const Descriptor request = open_update(update);
        if (!request.valid()) {
            return nullptr;
        }
        had_type = read_hypervisor_type(type_path, root, type_before) == 0;
        if (!request_refresh(request)) {
            return nullptr;
        }
    }
    long first = 0;
    if (read_stamp(update, &first) != 0 || !stamp_is_current(first)) {
        return nullptr;
    }
    if (!had_type) {
        had_type = read_hypervisor_type(type_path, root, type_before) == 0;
    }
    // Held for the call: each level's lookup reads the table again only
    // where it changed.
    MountTable mount_table;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        auto *record = static_cast<system_record *>(calloc(1, sizeof(system_record)));
        if (record == nullptr) {
            return nullptr;
        }
        if (gather_level(root, record, mount_table) == 0) {
            // A type that could not be opened for want of resources fails
            // the attempt, as a value of the walk does.
            const int type = read_hypervisor_type(type_path, root, record->name);
            const bool has_type = type == 0;
            if (!has_type) {
                strcpy(record->name, "unknown");
            }
            long second = 0;
            if (type != READ_SHORT_OF_RESOURCES && (has_type || !had_type) &&
                read_stamp(update, &second) == 0 && second == first) {
                record->stamp = second;
                return record;
            }
        }
        release_hypervisor_info(record);
    }
    return nullptr;
}
