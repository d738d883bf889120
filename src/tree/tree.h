// SPDX-License-Identifier: MIT
// Reading the hypervisor filesystem: paths, single values, directory
// listings and the gathering of one level into records. Nothing here is
// exported from the shared object.
#ifndef VARNOK_TREE_TREE_H
#define VARNOK_TREE_TREE_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hypervisor_snapshot.h"

namespace varnok {

// A composed path holds at most PATH_BUFFER_SIZE - 1 characters.
inline constexpr size_t PATH_BUFFER_SIZE = 4096;
using PathBuffer = char[PATH_BUFFER_SIZE];

// Size passed to read_first_line for the records' text fields, one short of
// the field's size.
inline constexpr int TEXT_READ_SIZE = static_cast<int>(sizeof(cpu_record::type) - 1);
// Bytes of a listed name copied into a record's name field; the field's last
// byte stays the terminator.
inline constexpr size_t NAME_COPY_LIMIT = sizeof(cpu_record::name) - 1;
static_assert(sizeof(cpu_record::name) == sizeof(system_record::name) &&
              sizeof(cpu_record::type) == sizeof(system_record::name));

// How the walk opens every directory below the root: read-only, for the
// listing and the opens relative to it, without blocking, and without
// following a symbolic link (the filesystem has none; a link is no directory
// of it).
inline constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

// How a value file is opened: read-only, without blocking (a FIFO or a
// device in its place cannot stall the walk), never as the controlling
// terminal, and without following a link in its last component.
inline constexpr int VALUE_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// Bytes of a value file read at most while a number is scanned: the
// filesystem's values are under 32 bytes. A number still going on there is
// unreadable, so that no writer feeding a file can hold a read.
inline constexpr size_t VALUE_READ_LIMIT = 4096;

// What a reader returns when the file could not be opened for want of
// descriptors or memory, or the open was interrupted: that says nothing
// about the file, so the walk fails instead of taking a default.
inline constexpr int READ_SHORT_OF_RESOURCES = -2;

// Once on, every update stamp comes from the file's modification time. It
// turns on the first time the open of a stamp file for reading is refused
// (for want of rights, or a missing file; not for want of descriptors or
// memory, nor when interrupted) and never turns off.
extern bool stamp_from_mtime;

// Joins the pieces with "/" into the buffer, cutting the text at the buffer's
// end. Returns whether the whole path fit.
bool compose_path(PathBuffer &buffer, const char *a, const char *b);
bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c);
bool compose_path(PathBuffer &buffer, const char *a, const char *b, const char *c, const char *d);

// The value files are opened with openat relative to dir_fd, which may be
// AT_FDCWD with a path, without following a symbolic link in the last
// component (a link is an unreadable value), and read without stdio into a
// small buffer on the stack: a value of the hypervisor filesystem takes one
// read.

// One unsigned decimal number from the start of the file, as "%llu" scans
// it: white space, an optional sign (a minus negates in unsigned
// arithmetic), digits, all ones past the range; what follows is ignored.
// 0 and the value stored, or -1 with the output untouched; -1 also when the
// number goes on past VALUE_READ_LIMIT bytes, and READ_SHORT_OF_RESOURCES
// when the open failed for want of resources.
int read_counter_at(int dir_fd, const char *name, uint64_t *value);
int read_counter(const char *path, uint64_t *value);

// The update stamp: the number in the file as "%ld" scans it (saturated at
// the range of long), or its modification time once stamp_from_mtime is on.
// 0 and the stamp stored, or -1 with it untouched; -1 also when the file
// cannot be opened for want of resources or the number goes on past
// VALUE_READ_LIMIT bytes.
int read_stamp(const char *path, long *stamp);

// The first line of the file as fgets reads it, at most size - 1 bytes,
// then cut at the first newline of the text; bytes of text past the
// terminator stay as they were. 0 on success, -1 when the file cannot be
// read or is empty (with a size of 1: an empty text, whatever the file holds),
// READ_SHORT_OF_RESOURCES when the open failed for want of resources.
int read_first_line_at(int dir_fd, const char *name, char *text, int size);
int read_first_line(const char *path, char *text, int size);
// The same from the file open as fd, which it closes; where fd is -1, the
// open failed and errno tells why.
int read_first_line_of(int fd, char *text, int size);

// Opens path with flags in one call that follows no link in any of its
// components (openat2 with RESOLVE_NO_SYMLINKS): a descriptor, or -1 with
// errno set, ELOOP where a component is a link and ENOSYS where the kernel
// lacks the call.
int open_without_links(const char *path, int flags);

// Bytes of the buffer that a listing reads the directory through.
inline constexpr size_t LISTING_BUFFER_SIZE = 4096;

// The names in a directory that do not begin with ".", in directory order.
// The directory is read with getdents64 through a buffer inside the listing,
// whose entries are packed down to their names as they come; only the names
// that the buffer cannot hold go to the heap.
class Listing {
  public:
    Listing() = default;
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing();

    // Lists the directory open as dir_fd, from where its offset stands. The
    // count of names, or -1 when a read fails or a name cannot be kept: a
    // listing cut short would drop CPUs or systems without a trace.
    int read(int dir_fd);

    [[nodiscard]] int count() const noexcept { return count_; }

    // Calls visit(name) for each name in order while it returns true.
    // Returns whether every name was visited.
    template <typename Visit> bool each(Visit visit) const {
        return each_in(heap_, heap_used_, visit) && each_in(buffer_, packed_, visit);
    }

  private:
    template <typename Visit> static bool each_in(const char *names, size_t size, Visit &visit) {
        for (size_t offset = 0; offset < size; offset += strlen(names + offset) + 1) {
            if (!visit(static_cast<const char *>(names + offset))) {
                return false;
            }
        }
        return true;
    }
    bool move_to_heap();

    char *heap_ = nullptr; // names moved out of the buffer, in order
    size_t heap_used_ = 0;
    size_t heap_capacity_ = 0;
    size_t packed_ = 0; // bytes of names at the buffer's start
    int count_ = 0;
    alignas(8) char buffer_[LISTING_BUFFER_SIZE];
};

// Whether the directory held open is still part of the tree. A refresh
// removes every directory and builds new ones; a descriptor on a removed one
// lists nothing and finds nothing below it, so whatever the walk read
// through it is incomplete.
bool still_linked(int dir_fd);

// Whether a call failed for want of descriptors or memory, or was
// interrupted: such a failure says nothing about the entry it concerned.
bool is_resource_shortage(int error);

class MountTable;

// Gathers the level directory at path, and every level below it, into
// record. 0 on success, -1 on failure; the record keeps what was gathered.
// Each level's value comes from a lookup in mount_table (its own, held for
// this call, where none is given).
int gather_level(const char *path, system_record *record);
int gather_level(const char *path, system_record *record, MountTable &mount_table);

// Frees everything one record owns, depth first, but not the record itself.
void release_record_contents(system_record *record);

} // namespace varnok

#endif
